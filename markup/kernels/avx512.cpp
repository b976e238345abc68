// The kernel with AVX-512: a block of 64 bytes classified by one compare per
// byte class straight into mask registers, 64-byte moves, and runs of short
// lines written sixteen input bytes at a time by byte expansion (VBMI2's
// vpexpandb): the input bytes and the markers' bytes each expanded into
// their places of the markup, in registers. Only this file's functions are
// built for these instructions, and they run only after the processor and
// the system have been asked.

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
#include "markup/output.hpp"
#include "markup/run_source.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::avx512 {

namespace {

// How a lone LF's markup splits for expansion: the LF itself, an input byte,
// last, and before it a gap of marker bytes that is the same for every LF.
// Taken from the format's own emitter, so that it cannot say otherwise.
struct lone_layout {
    static constexpr std::size_t group = 16;
    // The gap of each LF, one after another, as many as a group can hold.
    alignas(64) char gaps[64];
    unsigned gap_size;
    // For each 8 input bits of lone LFs: where the input bytes go in the
    // markup of those 8 bytes (bit j: markup byte j is an input byte), and
    // its size.
    std::uint32_t places[256];
    unsigned char size[256];
};

lone_layout make_layout() {
    lone_layout t{};
    char runs[64] = {format::line_feed};
    char markup[256];
    direct_out d{markup};
    format::write_runs(d, span_run{runs, 1, 1, nullptr}, span_run{runs + 1, 0, 0, runs + 1}, true);
    const auto size = static_cast<unsigned>(d.o - markup);
    t.gap_size = size - 1;
    for (std::size_t j = 0; j < sizeof t.gaps; ++j) t.gaps[j] = markup[j % t.gap_size];
    for (unsigned bits = 0; bits < 256; ++bits) {
        // Lone LFs are never next to each other; the patterns where two are
        // would not fit the 32 places and never occur.
        if ((bits & bits >> 1) != 0) continue;
        unsigned at = 0;
        std::uint32_t places = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((bits >> i & 1) != 0) at += t.gap_size;
            places |= std::uint32_t{1} << at;
            ++at;
        }
        t.places[bits] = places;
        t.size[bits] = static_cast<unsigned char>(at);
    }
    return t;
}

// Made as the program starts, so that a walk does not ask each time whether
// it has been.
const lone_layout layout_table = make_layout();

}  // namespace

}  // namespace detail::kernels::avx512
GENKWX_END_NAMESPACE

#if defined(__clang__) && __clang_major__ >= 18
// Clang 18 and later also ask for 512-bit registers by name.
#pragma clang attribute push(                                                                           \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,evex512,avx2,bmi,bmi2,lzcnt,popcnt"))), \
    apply_to = function)
#elif defined(__clang__)
#pragma clang attribute push(                                                                    \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,lzcnt,popcnt"))), \
    apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,lzcnt,popcnt")
#endif

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::avx512 {

namespace {

__mmask64 equal(__m512i v, format::byte_class c) {
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c.first)) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c.second));
}

struct primitive {
    static void classify_block(const char* p, window& w, char* spelled) {
        const __m512i v = _mm512_loadu_si512(p);
        const __mmask64 tabs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(format::tab));
        w.escapes = equal(v, format::reserved_bytes);
        w.breaks = equal(v, format::break_bytes);
        w.line_feeds = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(format::line_feed));
        w.blanks = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(format::blank_bytes.first)) | tabs;
        _mm512_storeu_si512(spelled, _mm512_mask_mov_epi8(v, tabs, _mm512_set1_epi8(format::tab_letter)));
    }
    static std::uint64_t escapes_block(const char* p) { return equal(_mm512_loadu_si512(p), format::reserved_bytes); }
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

    static constexpr bool has_expand = true;
    // Sixteen input bytes hold at most eight lone LFs (never two side by
    // side), whose markup fits one register: the input bytes are expanded
    // into their places, the LFs' gaps into the rest. Loads stop at the n
    // bytes; a group's store reaches up to 64 bytes past its markup.
    static_assert(lone_layout::group + lone_layout::group / 2 * (format::lone_line_feed_size - 1) <= 64,
                  "a group's markup outgrew a register");
    static_assert(64 <= output_slack, "a group's store reaches past the slack");
    static char* expand(const char* p, unsigned n, std::uint64_t lone, const lone_line_feeds&, char* o) {
        const lone_layout& t = layout_table;
        const __m512i gaps = _mm512_load_si512(t.gaps);
        lone &= low_bits(n);
        for (unsigned i = 0; i < n; i += lone_layout::group) {
            const unsigned left = n - i;
            const auto loaded = static_cast<__mmask16>(left < 16 ? (1u << left) - 1 : 0xFFFFu);
            const __m128i bytes = _mm_maskz_loadu_epi8(loaded, p + i);
            const unsigned low = static_cast<unsigned>(lone >> i) & 0xFF;
            const unsigned high = static_cast<unsigned>(lone >> (i + 8)) & 0xFF;
            const unsigned low_size = t.size[low];
            // Bytes past the n are never lone LFs, so each costs one place;
            // what they write lies past the markup kept.
            const std::uint64_t places = std::uint64_t{t.places[low]} | std::uint64_t{t.places[high]} << low_size;
            const unsigned size = low_size + t.size[high];
            const __m512i markup = _mm512_mask_expand_epi8(
                _mm512_maskz_expand_epi8(~places, gaps), places, _mm512_castsi128_si512(bytes));
            _mm512_storeu_si512(o, markup);
            o += left < 16 ? left + (size - 16) : size;
        }
        return o;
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
    {"avx512", "AVX-512 F, BW, VL and VBMI2, BMI1, BMI2, LZCNT and POPCNT", &x86::has_avx512_vbmi2});

}  // namespace detail::kernels::avx512
GENKWX_END_NAMESPACE
