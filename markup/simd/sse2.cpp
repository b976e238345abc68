// The classifier with SSE2, which every x86-64 processor has: sixteen bytes
// per compare.

#include <emmintrin.h>

#include <cstdint>

#include "markup/simd/window.hpp"

namespace genkwx::simd {

namespace {

// Builds the bit maps and the respelled copy of a chunk from four 16-byte compares per 64-bit
// word. classify and escapes both gather their hits through mask, which widens them to 64 bits
// before the shifts of up to 48. Callers get the two through body, which selected_classifier takes
// when there is no AVX2 body.
std::uint64_t mask(__m128i hits) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)));
}

void classify(const char* p, std::size_t words, char tab_as, chunk_maps& maps) {
    const __m128i backslash = _mm_set1_epi8('\\'), brace = _mm_set1_epi8('}');
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    const __m128i flip = _mm_set1_epi8(static_cast<char>('\t' ^ tab_as));
    for (std::size_t k = 0; k < words; ++k, p += 64) {
        std::uint64_t escapes = 0, breaks = 0, line_feeds = 0, blanks = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const __m128i is_lf = _mm_cmpeq_epi8(v, lf);
            const unsigned s = 16 * i;
            // Bit s + j stands for byte j of this vector, so byte 5 of the third one becomes bit
            // 37 of the word.
            escapes |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, brace))) << s;
            breaks |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, cr), is_lf)) << s;
            line_feeds |= mask(is_lf) << s;
            const __m128i is_tab = _mm_cmpeq_epi8(v, tab);
            blanks |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, blank), is_tab)) << s;
            // Only tabs keep flip after the AND; other bytes are XORed with zero and copied as
            // they are.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(maps.spelled + 64 * k + s),
                             _mm_xor_si128(v, _mm_and_si128(is_tab, flip)));
        }
        maps.set(k, window{escapes, breaks, line_feeds, blanks});
    }
    maps.close(words);
}

void escapes(const char* p, std::size_t words, std::uint64_t* out) {
    const __m128i backslash = _mm_set1_epi8('\\'), brace = _mm_set1_epi8('}');
    for (std::size_t k = 0; k < words; ++k, p += 64) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            m |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, brace))) << (16 * i);
        }
        out[k] = m;
    }
    // out must therefore have room for words + 1 entries.
    out[words] = 0;
}

// SSE2 has no byte shuffle, so expand is null and callers must test it before calling.
constexpr classifier body{"sse2", &classify, &escapes, nullptr};

}  // namespace

const classifier* sse2_classifier() { return &body; }

}  // namespace genkwx::simd
