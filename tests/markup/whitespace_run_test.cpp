#include "markup/whitespace_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace genkwx {
namespace {

std::string expand(const whitespace_run& run) {
    std::string bytes;
    for (const auto& s : run.segments()) {
        for (std::uint64_t i = 0; i < s.repeats; ++i) bytes.append(s.unit, s.unit_size);
    }
    return bytes;
}

TEST(WhitespaceRun, KeepsTheBytesInOrderAndStaysCompact) {
    struct run_case {
        const char* name;
        std::string bytes;
        std::size_t segments;
    };
    const std::vector<run_case> cases = {
        {"empty", "", 0},
        {"one LF", "\n", 1},
        {"LFs", std::string(1000, '\n'), 1},
        {"CR LF pairs", [] { std::string s; for (int i = 0; i < 500; ++i) s += "\r\n"; return s; }(), 1},
        {"CR LF then LF", "\r\n\r\n\n", 2},
        {"CR CR LF", "\r\r\n", 2},
        {"LF CR", "\n\r", 2},
        {"blanks and tabs", "   \t\t ", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        whitespace_run run;
        for (char b : c.bytes) run.append(b);
        EXPECT_EQ(expand(run), c.bytes);
        EXPECT_EQ(run.segments().size(), c.segments);
        EXPECT_EQ(run.size(), c.bytes.size());
        EXPECT_EQ(run.empty(), c.bytes.empty());
    }
}

TEST(WhitespaceRun, CountsLineFeedsOfAHugeRunWithoutHoldingIt) {
    whitespace_run run;
    const std::uint64_t giga = std::uint64_t{1} << 30;
    run.append('\n', giga);
    run.append('\r');
    run.append('\n');
    run.append('\n', giga);
    EXPECT_EQ(run.count_of('\n'), 2 * giga + 1);
    EXPECT_EQ(run.count_of('\r'), 1u);
    EXPECT_LE(run.segments().size(), 3u);
    run.clear();
    EXPECT_TRUE(run.empty());
}

}  // namespace
}  // namespace genkwx
