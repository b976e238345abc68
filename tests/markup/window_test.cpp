#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "markup/simd/window.hpp"
#include "markup/walk.hpp"
#include "tests/markup/writer_bodies.hpp"

namespace genkwx {
namespace {

using Classifier = WriterBody;

INSTANTIATE_TEST_SUITE_P(Bodies, Classifier, ::testing::ValuesIn(writer_bodies()),
                         [](const auto& body) { return std::string(body.param.name); });

// The maps against the bytes, bit by bit, for chunks of every length up to a
// full one, with the bytes the writer acts on crowded in among all others;
// the 64 bits read from any position of a chunk; and the spelled copy.
TEST_P(Classifier, MarksEachByte) {
    std::mt19937 rng(7);
    const std::string crowd = "\\}\r\n \t{|~\x0c\x0b\x8d\x8a\xa0\xdc\xfd";
    const auto bits_of = [](const std::string& bytes, std::size_t from, auto is) {
        std::uint64_t m = 0;
        for (std::size_t j = 0; j < 64 && from + j < bytes.size(); ++j) {
            if (is(bytes[from + j])) m |= std::uint64_t{1} << j;
        }
        return m;
    };
    const auto escape = [](char c) { return c == '\\' || c == '}'; };
    const auto line_break = [](char c) { return c == '\r' || c == '\n'; };
    const auto line_feed = [](char c) { return c == '\n'; };
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (int round = 0; round < 200; ++round) {
        const std::size_t words = 1 + static_cast<std::size_t>(round) % (simd::chunk_maps::words - 1);
        std::string bytes(64 * words, '\0');
        for (char& c : bytes) {
            c = rng() % 2 ? crowd[rng() % crowd.size()] : static_cast<char>(rng() % 256);
        }
        simd::chunk_maps maps;
        std::uint64_t escapes[simd::chunk_maps::words];
        body().classify(bytes.data(), words, 't', maps);
        body().escapes(bytes.data(), words, escapes);
        ASSERT_EQ(maps.breaks[words], 0u);
        ASSERT_EQ(escapes[words], 0u);
        std::string spelled = bytes;
        for (char& c : spelled) c = c == '\t' ? 't' : c;
        ASSERT_EQ(std::string(maps.spelled, bytes.size()), spelled);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", from byte " + std::to_string(i));
            if (i % 64 == 0) {
                ASSERT_EQ(escapes[i / 64], bits_of(bytes, i, escape));
            }
            const simd::window w = maps.at(i);
            ASSERT_EQ(w.escapes, bits_of(bytes, i, escape));
            ASSERT_EQ(w.breaks, bits_of(bytes, i, line_break));
            ASSERT_EQ(w.line_feeds, bits_of(bytes, i, line_feed));
            ASSERT_EQ(w.blanks, bits_of(bytes, i, blank));
        }
    }
}

// A body's expansion of a stretch whose stops are all lone LFs, straight
// against the stretch with each LF replaced by its markup: every length up
// to a word, LFs at every position, and the bytes past the stretch (which
// the expansion may read) never leaking into what it keeps.
TEST_P(Classifier, ExpandsLoneLineFeeds) {
    const detail::fixed_stops fixed(body());
    if (!fixed.expands()) GTEST_SKIP() << body().name << " body writes stop by stop";
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        const unsigned n = 1 + static_cast<unsigned>(round) % 64;
        std::string bytes(n + 8, '\0');
        std::uint64_t lone = 0;
        std::string expected;
        for (unsigned i = 0; i < bytes.size(); ++i) {
            const bool lf = rng() % 3 == 0;
            bytes[i] = lf ? '\n' : static_cast<char>('a' + rng() % 26);
            if (i >= n) continue;
            if (lf) lone |= std::uint64_t{1} << i;
            expected += lf ? std::string("\\x{n}\n") : std::string(1, bytes[i]);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " bytes");
        std::string out(expected.size() + 64, '#');
        const char* const begin = out.data();
        const char* end = fixed.expand(bytes.data(), n, lone, out.data());
        ASSERT_EQ(std::string(begin, end), expected);
    }
}

}  // namespace
}  // namespace genkwx
