#pragma once

// Bit arithmetic on 64-bit words, where bit j stands for byte j of a stretch
// of text: shared by the kernels' walks and the held runs.

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include <genkwx/version.hpp>

GENKWX_BEGIN_NAMESPACE
namespace detail {

// Trailing zero bits of a word that is not zero.
inline unsigned trailing_zeros_nonzero(std::uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward64(&index, x);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctzll(x));
#endif
}
// Trailing zero bits; 64 for zero.
inline unsigned trailing_zeros(std::uint64_t x) { return x == 0 ? 64 : trailing_zeros_nonzero(x); }

// Leading zero bits; 64 for zero.
inline unsigned leading_zeros(std::uint64_t x) {
    if (x == 0) return 64;
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanReverse64(&index, x);
    return 63 - static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_clzll(x));
#endif
}

// The lowest `n` bits set, n up to 64.
inline std::uint64_t low_bits(unsigned n) {
    return n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
}

// Length of the stretch of set bits of `m` that starts at bit 0.
inline unsigned ones_from_start(std::uint64_t m) { return trailing_zeros(~m); }

// Without the popcnt instruction, which the x86-64 baseline lacks, the
// compilers would call a library routine; a kernel that has it uses its own.
inline unsigned popcount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

}  // namespace detail
GENKWX_END_NAMESPACE
