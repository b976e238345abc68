// The kernel with AVX2: thirty-two bytes classified by two nibble lookups, a
// byte shuffle that spells indentation and writes short lines eight bytes at
// a time, and the bit instructions (BMI, LZCNT, POPCNT) that every AVX2
// processor has. Only this file's functions are built for them, and they run
// only after the processor and the system have been asked.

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

std::uint64_t mask(__m256i top_bits) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(top_bits)));
}

#include "markup/kernels/x86_shuffles.hpp"

// Each byte's class bits (nibble_classes.hpp), and each class's bit moved
// up to the top of the byte, which is what movemask reads: the lookups ORed
// with themselves shifted up one put each class at its second member's bit.
struct block_classes {
    __m256i bits, classes;
    explicit block_classes(const char* p) {
        const auto& t = nibble_classes;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
        bits = _mm256_and_si256(_mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.low)), v),
                                _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.high)), high));
        classes = _mm256_or_si256(bits, _mm256_add_epi8(bits, bits));
    }
    // A 16-bit shift moves no bit across a byte that movemask reads.
    std::uint64_t escapes() const { return mask(_mm256_slli_epi16(classes, top - second_of(nibble_tables::escape_bits))); }
    std::uint64_t blanks() const { return mask(_mm256_slli_epi16(classes, top - second_of(nibble_tables::blank_bits))); }
    std::uint64_t breaks() const { return mask(classes); }
    std::uint64_t line_feeds() const { return mask(bits); }

private:
    static constexpr int top = 7;
    static constexpr int second_of(std::uint8_t class_bits) {
        int i = top;
        while (i > 0 && (class_bits >> i & 1) == 0) --i;
        return i;
    }
};
static_assert(nibble_tables::break_bits == 0xC0 && nibble_tables::line_feed_bit == 0x80,
              "the breaks and LFs are read at the top bit with no shift");

struct primitive {
    static void classify_block(const char* p, window& w) {
        const block_classes low(p), high(p + 32);
        w.escapes = low.escapes() | high.escapes() << 32;
        w.breaks = low.breaks() | high.breaks() << 32;
        w.line_feeds = low.line_feeds() | high.line_feeds() << 32;
        w.blanks = low.blanks() | high.blanks() << 32;
    }
    // One class alone costs fewer steps by compares than by the lookups.
    static std::uint64_t escapes_block(const char* p) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 2; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            m |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(format::reserved_bytes.first)),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(format::reserved_bytes.second))))
                 << (32 * i);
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
    static void spell32(char* to, const char* from, unsigned) { x86_shuffles::spell32(to, from); }
    static void spell64(char* to, const char* from, unsigned) {
        x86_shuffles::spell32(to, from);
        x86_shuffles::spell32(to + 32, from + 32);
    }
    static constexpr bool has_expand = true;
    static char* expand(const char* p, unsigned n, std::uint64_t lone, const lone_line_feeds& how,
                        char* o) {
        return x86_shuffles::expand(p, n, lone, how, o);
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
