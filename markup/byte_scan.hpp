#pragma once

// What the writer's walks share for finding the bytes they must act on:
// whether SSE2 is there (every x86-64) for looking at 16 bytes at a time,
// the bit scans over the resulting masks, and the byte test for elsewhere.

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define GENKWX_HAVE_SSE2 1
#include <emmintrin.h>
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include <cstdint>

namespace genkwx {

namespace detail {

inline unsigned lowest_set_bit(unsigned mask) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward(&index, mask);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}

#ifdef GENKWX_HAVE_SSE2
inline unsigned lowest_set_bit64(std::uint64_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward64(&index, mask);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctzll(mask));
#endif
}
#endif

template <bool WithLineBreaks>
inline bool is_stop(char c) {
    return c == '\\' || c == '}' || (WithLineBreaks && (c == '\r' || c == '\n'));
}

}  // namespace detail

}  // namespace genkwx
