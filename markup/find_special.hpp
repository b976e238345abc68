#pragma once

// Scanning for the bytes the writer must act on. This is the hot loop of the
// tool, so it looks at 16 bytes at a time where SSE2 exists (every x86-64),
// and at one byte at a time elsewhere.

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define GENKWX_HAVE_SSE2 1
#include <emmintrin.h>
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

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

template <bool WithLineBreaks>
inline bool is_special(char c) {
    return c == '\\' || c == '}' || (WithLineBreaks && (c == '\r' || c == '\n'));
}

template <bool WithLineBreaks>
inline const char* find(const char* p, const char* end) {
#ifdef GENKWX_HAVE_SSE2
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i brace = _mm_set1_epi8('}');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, brace));
        if (WithLineBreaks) {
            hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        }
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return p + lowest_set_bit(mask);
        p += 16;
    }
#endif
    while (p != end && !is_special<WithLineBreaks>(*p)) ++p;
    return p;
}

}  // namespace detail

// First backslash or closing brace in [p, end), or end.
inline const char* find_reserved(const char* p, const char* end) {
    return detail::find<false>(p, end);
}

// First backslash, closing brace, CR or LF in [p, end), or end.
inline const char* find_special(const char* p, const char* end) {
    return detail::find<true>(p, end);
}

}  // namespace genkwx
