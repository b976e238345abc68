// The kernel with AVX-512: a block of 64 bytes classified by two nibble
// lookups and one test per byte class straight into mask registers, the
// byte shuffle of the AVX2 kernel for spelling, and short lines by VBMI's
// two-source byte permute. Only this file's functions are built for these
// instructions, and they run only after the processor and the system have
// been asked.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/kernels/long_stop.hpp"
#include "markup/kernels/make_kernel.hpp"
#include "markup/kernels/nibble_classes.hpp"
#include "markup/kernels/primitive.hpp"
#include "markup/kernels/walk_arithmetic.hpp"
#include "markup/kernels/x86_cpu.hpp"

#if defined(__clang__) && __clang_major__ >= 18
// Clang 18 and later also ask for 512-bit registers by name.
#pragma clang attribute push(                                                                           \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,evex512,avx2,bmi,bmi2,lzcnt,popcnt"))), \
    apply_to = function)
#elif defined(__clang__)
#pragma clang attribute push(                                                                    \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi,bmi2,lzcnt,popcnt"))), \
    apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi,bmi2,lzcnt,popcnt")
#endif

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::avx512 {

namespace {

#include "markup/kernels/x86_shuffles.hpp"

__m512i lanes(const std::uint8_t* table) { return _mm512_load_si512(table); }

// Each byte's class bits (nibble_classes.hpp).
__m512i class_bits(__m512i v) {
    const auto& t = nibble_classes;
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
    return _mm512_and_si512(_mm512_shuffle_epi8(lanes(t.low), v), _mm512_shuffle_epi8(lanes(t.high), high));
}

__mmask64 test(__m512i bits, std::uint8_t which) {
    return _mm512_test_epi8_mask(bits, _mm512_set1_epi8(static_cast<char>(which)));
}

struct primitive {
    static void classify_block(const char* p, window& w) {
        const __m512i bits = class_bits(_mm512_loadu_si512(p));
        w.escapes = test(bits, nibble_tables::escape_bits);
        w.breaks = test(bits, nibble_tables::break_bits);
        w.line_feeds = test(bits, nibble_tables::line_feed_bit);
        w.blanks = test(bits, nibble_tables::blank_bits);
    }
    // One class alone costs fewer steps by compares than by the lookups.
    static std::uint64_t escapes_block(const char* p) {
        const __m512i v = _mm512_loadu_si512(p);
        return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(format::reserved_bytes.first)) |
               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(format::reserved_bytes.second));
    }
    static unsigned popcount(std::uint64_t x) { return static_cast<unsigned>(_mm_popcnt_u64(x)); }
    static unsigned trailing_zeros(std::uint64_t x) { return static_cast<unsigned>(_tzcnt_u64(x)); }
    static void copy32(char* to, const char* from) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    }
    // Two 32-byte moves: a 64-byte store at an unaligned address crosses a
    // cache line every time, and measured slower on the text between stops.
    static void copy64(char* to, const char* from) {
        copy32(to, from);
        copy32(to + 32, from + 32);
    }
    static void spell32(char* to, const char* from, unsigned) { x86_shuffles::spell32(to, from); }
    static void spell64(char* to, const char* from, unsigned) {
        x86_shuffles::spell32(to, from);
        x86_shuffles::spell32(to + 32, from + 32);
    }
    // Short lines by a two-source byte permute (VBMI): the group's 8 bytes
    // in one source, the alphabet in the other, with no source to build as
    // the in-lane shuffle of the AVX2 kernel needs.
    static constexpr bool has_expand = true;
    static char* expand(const char* p, unsigned n, std::uint64_t lone, const lone_line_feeds& how, char* o) {
        const __m256i alphabet =
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(how.alphabet)));
        char* const end = o + n + popcount(lone & low_bits(n)) * (how.markup_size - 1);
        // Always the word's 8 groups, unrolled, so that no group waits on a
        // test of the length: those past it copy bytes the markup does not
        // keep (they are not lone), as far as a whole word reaches.
        lone &= low_bits(n);
#pragma GCC unroll 8
        for (unsigned i = 0; i < 64; i += 8, lone >>= 8) {
            const __m256i bytes =
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)));
            const unsigned group = static_cast<unsigned>(lone) & 0xFF;
            const __m256i control = _mm256_load_si256(reinterpret_cast<const __m256i*>(how.permute[group]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permutex2var_epi8(bytes, control, alphabet));
            o += how.size[group];
        }
        return end;
    }
};

#include "markup/kernels/generic_walk.hpp"

}  // namespace

}  // namespace detail::kernels::avx512
GENKWX_END_NAMESPACE

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::avx512 {

extern const kernel entry = make_kernel<walks>(
    {"avx512", "AVX-512 F, BW, VL and VBMI, BMI1, BMI2, LZCNT and POPCNT", &x86::has_avx512});

}  // namespace detail::kernels::avx512
GENKWX_END_NAMESPACE
