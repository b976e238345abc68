#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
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

// Every write but the last ends at a multiple of the alignment of the
// output's offset, whatever sizes the markup comes in: pieces small and
// larger than the area, single bytes and repeats; nothing is lost or
// reordered.
TEST(BlockWriter, WritesEndAtAlignedOffsets) {
    constexpr std::size_t size = 64, alignment = 16;
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        recording_sink sink;
        char area[size];
        block_writer w(sink, area, size, alignment);
        std::string expected;
        for (int op = 0; op < 40; ++op) {
            const char c = static_cast<char>('a' + rng() % 26);
            const std::size_t n = rng() % 3 == 0 ? rng() % (3 * size) : rng() % 20;
            switch (rng() % 4) {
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
                default: {
                    const std::size_t want = n % (size / 2);
                    char* o = w.room(want);
                    for (std::size_t i = 0; i < want; ++i) o[i] = c;
                    w.advance(want);
                    expected.append(want, c);
                }
            }
        }
        ASSERT_TRUE(w.drain());
        ASSERT_EQ(sink.all(), expected);
        std::size_t offset = 0;
        for (std::size_t i = 0; i + 1 < sink.writes.size(); ++i) {
            offset += sink.writes[i].size();
            ASSERT_EQ(offset % alignment, 0u) << "write " << i;
        }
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
            }
        }
    }
}

}  // namespace
}  // namespace genkwx
