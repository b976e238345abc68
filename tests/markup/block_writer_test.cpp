#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "markup/engine.hpp"
#include "markup/kernels/list.hpp"
#include "markup/output.hpp"

namespace genkwx {
namespace {

using namespace detail;

// Keeps every write it is handed, each as its own block.
class recording_sink : public std::streambuf {
public:
    std::vector<std::string> writes;
    std::string all() const {
        std::string s;
        for (const std::string& w : writes) s += w;
        return s;
    }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        writes.emplace_back(bytes, static_cast<std::size_t>(n));
        return n;
    }
};

// Every write but the last is a whole block at a multiple of the alignment
// of the output's offset (after a drain, what reaches the next multiple),
// whatever sizes the markup comes in: pieces small and larger than the
// area, single bytes, repeats and room filled directly, with drains in
// between; nothing is lost or reordered.
TEST(BlockWriter, WritesAreWholeAlignedBlocks) {
    constexpr std::size_t block = 32, alignment = 16, room = block - alignment + 1;
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        recording_sink buffer;
        streambuf_sink sink(buffer);
        // The room past the block, and a guard past that which no write may touch.
        char area[block + room + 8];
        std::memset(area + block + room, '#', 8);
        block_writer w(sink, area, block, alignment);
        std::string expected;
        std::vector<std::size_t> drained_at;
        for (int op = 0; op < 40; ++op) {
            const char c = static_cast<char>('a' + rng() % 26);
            const std::size_t n = rng() % 3 == 0 ? rng() % (3 * block) : rng() % 20;
            switch (rng() % 5) {
                case 0: {
                    const std::string piece(n, c);
                    w.put(piece.data(), piece.size());
                    expected += piece;
                    break;
                }
                case 1:
                    w.put(c);
                    expected += c;
                    break;
                case 2:
                    w.repeat(c, n);
                    expected.append(n, c);
                    break;
                case 3: {
                    const std::size_t want = n % (room + 1);
                    char* o = w.room(want);
                    for (std::size_t i = 0; i < want; ++i) o[i] = c;
                    w.advance(want);
                    expected.append(want, c);
                    break;
                }
                default:
                    if (rng() % 4 == 0) {
                        ASSERT_TRUE(w.drain());
                        drained_at.push_back(buffer.writes.size());
                    }
            }
        }
        ASSERT_TRUE(w.drain());
        ASSERT_EQ(buffer.all(), expected);
        ASSERT_EQ(std::string(area + block + room, 8), std::string(8, '#'));
        std::size_t offset = 0;
        for (std::size_t i = 0; i + 1 < buffer.writes.size(); ++i) {
            offset += buffer.writes[i].size();
            const bool drained = std::find(drained_at.begin(), drained_at.end(), i + 1) != drained_at.end();
            if (drained) continue;
            ASSERT_EQ(offset % alignment, 0u) << "write " << i;
            const bool after_drain =
                i == 0 || std::find(drained_at.begin(), drained_at.end(), i) != drained_at.end();
            if (after_drain) {
                ASSERT_LE(buffer.writes[i].size(), block) << "write " << i;
            } else {
                ASSERT_EQ(buffer.writes[i].size(), block) << "write " << i;
            }
        }
    }
}

// A failed write drops everything after it, and what the sink threw is kept
// for the caller: as a count that falls short and as an exception.
TEST(BlockWriter, AFailedWriteIsKeptAndEverythingAfterItDropped) {
    struct failing_sink final : markup_sink {
        int calls = 0;
        bool throws = false;
        bool take(const char*, std::size_t) override {
            ++calls;
            if (throws) throw std::runtime_error("disk on fire");
            return false;
        }
    };
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "falls short");
        failing_sink sink;
        sink.throws = throws;
        char area[64 + 48];
        block_writer w(sink, area, 64, 16);
        w.repeat('x', 200);
        EXPECT_FALSE(w.ok());
        EXPECT_EQ(sink.calls, 1);
        w.put("more", 4);
        EXPECT_FALSE(w.drain());
        EXPECT_EQ(sink.calls, 1);
        EXPECT_EQ(static_cast<bool>(w.thrown()), throws);
    }
}

// The conversion as the tool runs it: the strict header goes out alone, and
// from then on each write ends at an aligned offset of the output, header
// included, so a file gets whole blocks.
TEST(BlockWriter, ConversionWritesWholeAlignedBlocks) {
    std::string input;
    std::mt19937 rng(3);
    const std::string pieces[] = {"int x;", "\n", "\r\n", "    ", "\t", "}", "\\", "abcdefgh"};
    while (input.size() < 3 * detail::write_area_size) input += pieces[rng() % 8];
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        std::istringstream in(input);
        recording_sink sink;
        std::ostream out(&sink);
        detail::convert_with(kernels::selected_kernel(), in, out, strict ? detail::mode::strict : detail::mode::plain);
        ASSERT_FALSE(out.bad());
        ASSERT_GT(sink.writes.size(), 3u);
        std::size_t first = 0;
        if (strict) {
            EXPECT_EQ(sink.writes[0], "\\format{strict=true}\n");
            first = 1;
        }
        std::size_t offset = 0;
        for (std::size_t i = 0; i + 1 < sink.writes.size(); ++i) {
            offset += sink.writes[i].size();
            if (i >= first) {
                EXPECT_EQ(offset % detail::write_alignment, 0u) << "write " << i;
                // As soon as a block is there; after the header, up to the next one.
                if (i > first) {
                    EXPECT_EQ(sink.writes[i].size(), detail::write_block) << "write " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace genkwx
