/*
 * Classifies one 64-byte window per call and returns the bits by value, instead of filling the
 * maps of a whole chunk. The functions are static and keep no state, so a walk can take the type
 * as a parameter and have them inlined; selected.hpp names it as selected when GENKWX_SIMD_SSE2 is
 * set.
 */
#pragma once

// The window classification with SSE2, which every x86-64 processor has:
// sixteen bytes per compare.

#include <emmintrin.h>

#include <cstdint>

#include "markup/simd/window.hpp"

namespace genkwx::simd {

struct sse2 {
    // Reads all 64 bytes from p, at any alignment, so a caller near the end of its data needs
    // readable bytes behind it.
    static window classify(const char* p) {
        window w{0, 0, 0, 0};
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = load16(p + 16 * i);
            const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
            const unsigned s = 16 * i;
            w.escapes |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('}')))) << s;
            w.breaks |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), lf)) << s;
            w.line_feeds |= mask(lf) << s;
            w.blanks |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))) << s;
        }
        return w;
    }

    static std::uint64_t escapes(const char* p) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = load16(p + 16 * i);
            m |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('}'))))
                 << (16 * i);
        }
        return m;
    }

    // Reads and writes exactly 16 bytes. The load comes before the store, so out may equal in.
    static void replace16(char* out, const char* in, char from, char to) {
        const __m128i v = load16(in);
        const __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8(from));
        // A byte equal to from becomes from ^ from ^ to, which is to; elsewhere the AND leaves
        // zero and the byte stays.
        const __m128i flip = _mm_and_si128(hit, _mm_set1_epi8(static_cast<char>(from ^ to)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(v, flip));
    }

private:
    static __m128i load16(const char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static std::uint64_t mask(__m128i hits) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)));
    }
};

}  // namespace genkwx::simd
