#pragma once

// The plain writer's walk through one chunk: every byte copied, with a
// backslash before each backslash and closing brace. With SSE2 it copies 64
// bytes a step while it looks for them, so that text without escapes, which
// is nearly all of it, costs a load and a store and one predictable branch.

#include <cstddef>
#include <cstdint>

#include "markup/byte_scan.hpp"

namespace genkwx::plain_text {

// Output room for `size` input bytes: each may double, and the 64-byte
// stores may reach up to 64 bytes past the markup they are meant to write.
constexpr std::size_t room_for(std::size_t size) { return 2 * size + 64; }

// Writes the markup of [p, end) at `o` and advances `o`. Bytes up to
// `readable_end` may be loaded; those past `end` are never used.
inline void write(const char* p, const char* end, const char* readable_end, char*& o) {
#ifdef GENKWX_HAVE_SSE2
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i brace = _mm_set1_epi8('}');
    while (p < end && readable_end - p >= 64) {
        std::uint64_t stops = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * i), v);
            const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, brace));
            stops |= static_cast<std::uint64_t>(_mm_movemask_epi8(hits)) << (16 * i);
        }
        const std::ptrdiff_t left = end - p;
        if (left < 64) stops |= ~std::uint64_t{0} << left;
        if (stops == 0) {
            p += 64;
            o += 64;
            continue;
        }
        const unsigned k = detail::lowest_set_bit64(stops);
        p += k;
        o += k;
        if (p == end) return;
        o[0] = '\\';
        o[1] = *p++;
        o += 2;
    }
#else
    (void)readable_end;
#endif
    for (; p != end; ++p) {
        if (detail::is_stop<false>(*p)) *o++ = '\\';
        *o++ = *p;
    }
}

}  // namespace genkwx::plain_text
