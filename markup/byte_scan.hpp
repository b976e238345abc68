#pragma once

// What the writer's walks share for finding the bytes they must act on:
// whether SSE2 is there (every x86-64) for looking at 16 bytes at a time,
// the bit scans over the resulting masks, and the byte tests for elsewhere.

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

inline bool is_line_break(char c) { return c == '\r' || c == '\n'; }
inline bool is_indent(char c) { return c == ' ' || c == '\t'; }

// A byte the writer must act on: the two it escapes, and in strict mode the
// line breaks too.
template <bool WithLineBreaks>
inline bool is_stop(char c) {
    return c == '\\' || c == '}' || (WithLineBreaks && is_line_break(c));
}

}  // namespace detail

}  // namespace genkwx
