/*
 * Checks whitespace_run by appending bytes to it and reading them back. The first test compares
 * its visited content, counts and size with the source string; the other two build far larger runs
 * and bound their footprint. Helpers make the inputs and turn a run back into plain bytes.
 */
#include "markup/whitespace_run.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace genkwx {
namespace {

using namespace detail;

using kind = whitespace_run::kind;

// visit reports the run in order through two callbacks, literal stretches to the first and a byte
// with its repeat count to the second, so appending from both to one string rebuilds the content.
std::string expand(const whitespace_run& run) {
    std::string bytes;
    run.visit([&](const char* b, std::size_t n) { bytes.append(b, n); },
              [&](char c, std::uint64_t count) { bytes.append(static_cast<std::size_t>(count), c); });
    return bytes;
}

std::string repeat(const std::string& unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

// The seed fixes the choice of bytes, so a failing case can be repeated.
std::string random_of(char a, char b, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, a);
    for (char& c : s) c = rng() % 2 ? a : b;
    return s;
}

// Content and counts survive every way of appending, across word edges,
// fills and the switch from the inline entries to blocks.
TEST(WhitespaceRun, GivesBackWhatWasAppended) {
    struct run_case {
        const char* name;
        kind k;
        std::string bytes;
    };
    // Lengths sit around the 64-byte word: 63 falls one short, and the 200 LFs are three words and
    // 8 bytes, so the mixed word after them straddles an edge.
    const std::vector<run_case> cases = {
        {"empty", kind::line_breaks, ""},
        {"one LF", kind::line_breaks, "\n"},
        {"one CR", kind::line_breaks, "\r"},
        {"63 LFs", kind::line_breaks, std::string(63, '\n')},
        {"64 CRs", kind::line_breaks, std::string(64, '\r')},
        {"CR LF pairs over blocks", kind::line_breaks, repeat("\r\n", 200000)},
        {"fill, word, fill", kind::line_breaks,
         std::string(200, '\n') + random_of('\r', '\n', 64, 1) + std::string(300, '\r')},
        {"fills of one word between mixed", kind::indentation,
         repeat(std::string(64, ' ') + random_of(' ', '\t', 64, 2), 50)},
        {"random blanks and tabs", kind::indentation, random_of(' ', '\t', 300001, 3)},
        {"fills of either byte back to back", kind::indentation,
         repeat(std::string(130, '\t') + std::string(129, ' '), 40)},
    };
    for (const auto& c : cases) {
        // Pieces of 7 and 1000 do not divide into words of 64, so their appends begin at changing
        // offsets within a word.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            whitespace_run run(c.k);
            for (std::size_t i = 0; i < c.bytes.size(); i += piece) {
                run.append(c.bytes.data() + i, std::min(piece, c.bytes.size() - i));
            }
            ASSERT_EQ(expand(run), c.bytes);
            // These are the only two bytes a case of this kind contains, so both counts together
            // cover its whole size.
            const char one = c.k == kind::line_breaks ? '\n' : '\t';
            const char zero = c.k == kind::line_breaks ? '\r' : ' ';
            EXPECT_EQ(run.count_of(one), static_cast<std::uint64_t>(std::count(c.bytes.begin(), c.bytes.end(), one)));
            EXPECT_EQ(run.count_of(zero), static_cast<std::uint64_t>(std::count(c.bytes.begin(), c.bytes.end(), zero)));
            EXPECT_EQ(run.size(), c.bytes.size());
            EXPECT_EQ(run.empty(), c.bytes.empty());
            run.clear();
            EXPECT_TRUE(run.empty());
            EXPECT_EQ(expand(run), "");
        }
    }
}

// Adversarial shapes cost at most a bit per byte, plus a word of block
// bookkeeping per 4096 words and a constant.
TEST(WhitespaceRun, NeverCostsMoreThanABitPerByte) {
    const std::size_t size = std::size_t{24} << 20;
    struct shape {
        const char* name;
        kind k;
        std::string unit;
    };
    // The units' lengths decide the alignment. The two-word fills repeat every 192 bytes and the
    // one-word fills every 128, so both stay on word edges, while the last unit's 151 bytes shift
    // each fill by 23.
    const std::vector<shape> shapes = {
        {"blank tab", kind::indentation, " \t"},
        {"CR LF", kind::line_breaks, "\r\n"},
        {"random CR and LF", kind::line_breaks, random_of('\r', '\n', 1 << 20, 4)},
        // Fills just long enough to get a marker, each between mixed words.
        {"two-word fills between mixed words", kind::line_breaks,
         std::string(128, '\n') + random_of('\r', '\n', 64, 5)},
        {"one-word fills between mixed words", kind::indentation,
         std::string(64, '\t') + " \t\t \t" + std::string(59, ' ')},
        {"fills not word-aligned", kind::indentation, std::string(150, ' ') + "\t"},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        whitespace_run run(s.k);
        std::size_t appended = 0;
        while (appended < size) {
            run.append(s.unit.data(), s.unit.size());
            appended += s.unit.size();
        }
        // Despite its name this is in bytes: one bit for each appended byte. For the blank and tab
        // pairs, 25165824 appended bytes give 3145728, and the limit comes to 3212800.
        const std::size_t bits = appended / 8;
        EXPECT_LE(run.footprint(), bits + bits / 2048 + (64 << 10));
    }
}

// The counts go past 32 bits here, and the run is too long to expand into a string, so this test
// relies on count_of and on the repeat counts from visit.
TEST(WhitespaceRun, UniformRunsCostAFewWordsWhateverTheirLength) {
    const std::uint64_t giga = std::uint64_t{1} << 30;
    whitespace_run run(kind::line_breaks);
    // As the writer appends: a chunk at a time.
    const std::string chunk(1024, '\n');
    // 65536 chunks of 1024 bytes make 64 << 20 LFs, the second term of the LF count expected
    // below.
    for (int i = 0; i < 64 * 1024; ++i) run.append(chunk.data(), chunk.size());
    run.append('\r', 1);
    run.append('\n', 4 * giga);
    run.append('\r', 3 * giga + 5);
    EXPECT_EQ(run.count_of('\n'), 4 * giga + (std::uint64_t{64} << 20));
    EXPECT_EQ(run.count_of('\r'), 3 * giga + 6);
    EXPECT_LE(run.footprint(), std::size_t{1024});

    // Literal bytes are ignored and only repeats are summed. The run holds 7 * giga plus 64 MiB
    // and 6 bytes, so that excess is the most that may come out as literals.
    std::uint64_t repeated = 0;
    run.visit([](const char*, std::size_t) {}, [&](char, std::uint64_t n) { repeated += n; });
    EXPECT_GE(repeated, 7 * giga);
}

}  // namespace
}  // namespace genkwx
