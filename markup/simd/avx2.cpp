// The classifier with AVX2: thirty-two bytes per compare. Only these
// functions use AVX2 (compiled for it by attribute, not for the whole file),
// and they run only after the processor and the system have been asked.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "markup/simd/window.hpp"

#if defined(__GNUC__) || defined(__clang__)
// Turns a chunk into bit maps and a respelled copy, two 32-byte halves to each 64-bit word, and
// writes text whose only stops are lone LFs by table lookup. classify and escapes gather their
// compares through mask, while expand works from a table its caller has filled. Callers reach all
// three through the pointers in body, which avx2_classifier hands out; its null answer makes
// selected_classifier fall back to another body.
#define GENKWX_AVX2 __attribute__((target("avx2")))
#else
#define GENKWX_AVX2
#endif

namespace genkwx::simd {

namespace {

// Byte 31 lands in the sign bit of movemask's int, so the step through uint32_t keeps a hit there
// from spreading over bits 32 to 63.
GENKWX_AVX2 std::uint64_t mask(__m256i hits) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hits)));
}

GENKWX_AVX2 void classify(const char* p, std::size_t words, char tab_as, chunk_maps& maps) {
    const __m256i backslash = _mm256_set1_epi8('\\'), brace = _mm256_set1_epi8('}');
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i blank = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t');
    // XOR with this, masked to the tabs, makes each tab tab_as: for 't', 0x09 ^ 0x74 is 0x7D, and
    // 0x09 ^ 0x7D is 0x74.
    const __m256i flip = _mm256_set1_epi8(static_cast<char>('\t' ^ tab_as));
    for (std::size_t k = 0; k < words; ++k, p += 64) {
        std::uint64_t escapes = 0, breaks = 0, line_feeds = 0, blanks = 0;
        for (unsigned i = 0; i < 2; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            const __m256i is_lf = _mm256_cmpeq_epi8(v, lf);
            const unsigned s = 32 * i;
            escapes |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, backslash),
                                            _mm256_cmpeq_epi8(v, brace))) << s;
            breaks |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), is_lf)) << s;
            line_feeds |= mask(is_lf) << s;
            const __m256i is_tab = _mm256_cmpeq_epi8(v, tab);
            blanks |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, blank), is_tab)) << s;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(maps.spelled + 64 * k + s),
                                _mm256_xor_si256(v, _mm256_and_si256(is_tab, flip)));
        }
        maps.set(k, window{escapes, breaks, line_feeds, blanks});
    }
    // Needs words to be at most 16, as the maps have 17 entries; at() joins this one in for
    // offsets in the last window.
    maps.close(words);
}

GENKWX_AVX2 void escapes(const char* p, std::size_t words, std::uint64_t* out) {
    const __m256i backslash = _mm256_set1_epi8('\\'), brace = _mm256_set1_epi8('}');
    for (std::size_t k = 0; k < words; ++k, p += 64) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 2; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            m |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, backslash),
                                      _mm256_cmpeq_epi8(v, brace))) << (32 * i);
        }
        out[k] = m;
    }
    out[words] = 0;
}

GENKWX_AVX2 char* expand(const char* p, unsigned n, std::uint64_t lone,
                         const lone_line_feeds& how, char* o) {
    std::uint64_t alphabet;
    std::memcpy(&alphabet, how.alphabet, 8);
    // Worked out ahead because the loop goes in whole groups of 8 and may carry o past it: with n
    // 10, one LF and a markup_size of 6, this is o + 15.
    char* const end = o + n + popcount(lone & low_bits(n)) * (how.markup_size - 1);
    for (unsigned i = 0; i < n; i += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, p + i, 8);
        const __m128i source = _mm_set_epi64x(static_cast<long long>(alphabet),
                                              static_cast<long long>(bytes));
        const unsigned group = static_cast<unsigned>(lone >> i) & 0xFF;
        const unsigned char* s = how.shuffle[group];
        for (unsigned v = 0; v < sizeof how.shuffle[0] / 16; ++v) {
            // Control values 0 to 7 pick text bytes, 8 to 15 alphabet bytes. All three vectors are
            // stored whatever the group's size, and the next group overwrites the surplus.
            const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * v),
                             _mm_shuffle_epi8(source, control));
        }
        o += how.size[group];
    }
    return end;
}

bool usable() {
#if defined(__GNUC__) || defined(__clang__)
    // Also checks that the system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
    // The order matters: _xgetbv faults unless OSXSAVE is set. The mask 6 asks for both XMM and
    // YMM state.
    if (!osxsave || !avx || (_xgetbv(0) & 6) != 6) return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#endif
}

constexpr classifier body{"avx2", &classify, &escapes, &expand};

}  // namespace

const classifier* avx2_classifier() {
    static const bool ok = usable();
    return ok ? &body : nullptr;
}

}  // namespace genkwx::simd
