#pragma once

// What the writer's walks learn from 64 input bytes at once: one bit per
// byte for each class of byte they act on. Each body (scalar.hpp, sse2.hpp)
// offers the same two functions over a 64-byte window:
//
//   static window classify(const char* p);
//   static std::uint64_t escapes(const char* p);
//
// Bit i stands for p[i]. All 64 bytes must be readable; the caller masks off
// those past the end of its data. And one for writing 16 bytes:
//
//   static void replace16(char* out, const char* in, char from, char to);
//
// copies 16 bytes with each `from` turned into `to`.

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace genkwx::simd {

struct window {
    std::uint64_t escapes;     // backslash or closing brace
    std::uint64_t breaks;      // CR or LF
    std::uint64_t line_feeds;  // LF
    std::uint64_t blanks;      // blank or tab
};

// Trailing zero bits; 64 for zero, so that a run filling the rest of a
// window needs no special case.
inline unsigned trailing_zeros(std::uint64_t x) {
    if (x == 0) return 64;
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward64(&index, x);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctzll(x));
#endif
}

// `x >> n` for n up to 64.
inline std::uint64_t shift_down(std::uint64_t x, unsigned n) { return n < 64 ? x >> n : 0; }

// The lowest `n` bits set, n up to 64.
inline std::uint64_t low_bits(unsigned n) {
    return n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
}

// Length of the stretch of set bits of `m` that starts at bit `at` (at <= 64).
inline unsigned ones_from(std::uint64_t m, unsigned at) {
    return trailing_zeros(~shift_down(m, at));
}

// Without the popcnt instruction, which the x86-64 baseline lacks, the
// compilers would call a library routine.
inline unsigned popcount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

}  // namespace genkwx::simd
