// The kernel with AVX2: thirty-two bytes per compare, a byte shuffle that
// writes short lines eight bytes at a time, and the bit instructions (BMI,
// LZCNT, POPCNT) that every AVX2 processor has. Only this file's functions
// are built for them, and they run only after the processor and the system
// have been asked.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/kernels/long_stop.hpp"
#include "markup/kernels/make_kernel.hpp"
#include "markup/kernels/primitive.hpp"
#include "markup/kernels/walk_arithmetic.hpp"
#include "markup/kernels/x86_cpu.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))), \
                             apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt,popcnt")
#endif

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::avx2 {

namespace {

std::uint64_t mask(__m256i hits) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hits)));
}

__m256i equal(__m256i v, format::byte_class c) {
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c.first)),
                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c.second)));
}

struct primitive {
    static void classify_block(const char* p, window& w, char* spelled) {
        const __m256i flip = _mm256_set1_epi8(static_cast<char>(format::tab ^ format::tab_letter));
        w = window{};
        for (unsigned i = 0; i < 2; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            const __m256i is_tab = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(format::tab));
            const unsigned s = 32 * i;
            w.escapes |= mask(equal(v, format::reserved_bytes)) << s;
            w.breaks |= mask(equal(v, format::break_bytes)) << s;
            w.line_feeds |= mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(format::line_feed))) << s;
            w.blanks |= mask(equal(v, format::blank_bytes)) << s;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(spelled + s),
                                _mm256_xor_si256(v, _mm256_and_si256(is_tab, flip)));
        }
    }
    static std::uint64_t escapes_block(const char* p) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 2; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            m |= mask(equal(v, format::reserved_bytes)) << (32 * i);
        }
        return m;
    }
    static unsigned popcount(std::uint64_t x) {
        return static_cast<unsigned>(_mm_popcnt_u64(x));
    }
    static unsigned trailing_zeros(std::uint64_t x) { return static_cast<unsigned>(_tzcnt_u64(x)); }
    // Whole 256-bit moves, which the compilers' generic tuning would split.
    static void copy32(char* to, const char* from) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    }
    static void copy64(char* to, const char* from) {
        copy32(to, from);
        copy32(to + 32, from + 32);
    }
    static constexpr bool has_expand = true;
    // Lone LFs are never next to each other, so the markup of 8 bytes is at
    // most 4 LFs' and 4 other bytes', which one 32-byte shuffle writes:
    // each lane of the source holds the 8 bytes and the alphabet.
    static_assert(4 * format::lone_line_feed_size + 4 <= 32, "a group's markup outgrew a shuffle");
    static char* expand(const char* p, unsigned n, std::uint64_t lone, const lone_line_feeds& how,
                        char* o) {
        const __m128i alphabet = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(how.alphabet));
        char* const end = o + n + popcount(lone & low_bits(n)) * (how.markup_size - 1);
        for (unsigned i = 0; i < n; i += 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
            const __m256i source = _mm256_broadcastsi128_si256(_mm_unpacklo_epi64(bytes, alphabet));
            const unsigned group = static_cast<unsigned>(lone >> i) & 0xFF;
            const __m256i control =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(how.shuffle[group]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_shuffle_epi8(source, control));
            o += how.size[group];
        }
        return end;
    }
};

#include "markup/kernels/generic_walk.hpp"

}  // namespace

}  // namespace detail::kernels::avx2
GENKWX_END_NAMESPACE

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::avx2 {

extern const kernel entry = make_kernel<walks>({"avx2", "AVX2, BMI1, BMI2, LZCNT and POPCNT", &x86::has_avx2});

}  // namespace detail::kernels::avx2
GENKWX_END_NAMESPACE
