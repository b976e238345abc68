#include <gtest/gtest.h>

#include <cstdint>

#include "markup/simd/scalar.hpp"
#include "markup/simd/window.hpp"
#include "tests/markup/writer_bodies.hpp"

namespace genkwx {
namespace {

TEST(WindowClassifier, ScalarMarksEachByte) { expect_classifies_each_byte<simd::scalar>(); }

TEST(WindowBits, StretchesAndShiftsUpToTheWindowEnd) {
    struct bits_case {
        std::uint64_t mask;
        unsigned at;
        unsigned ones;
    };
    const bits_case cases[] = {
        {0, 0, 0},
        {~std::uint64_t{0}, 0, 64},
        {~std::uint64_t{0}, 63, 1},
        {~std::uint64_t{0}, 64, 0},
        {0b0111'0110, 1, 2},
        {0b0111'0110, 4, 3},
        {std::uint64_t{1} << 63, 63, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " at " + std::to_string(c.at));
        EXPECT_EQ(simd::ones_from(c.mask, c.at), c.ones);
    }
    EXPECT_EQ(simd::low_bits(64), ~std::uint64_t{0});
    EXPECT_EQ(simd::low_bits(0), 0u);
    EXPECT_EQ(simd::popcount(~std::uint64_t{0}), 64u);
    EXPECT_EQ(simd::popcount(0x8000'0000'0000'0001u), 2u);
}

}  // namespace
}  // namespace genkwx
