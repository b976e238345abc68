#pragma once

// The strict writer's walk through one chunk: ordinary text copied with its
// escapes, and each line-break run and the indentation behind it written
// with their markers when both end inside the chunk. A line costs a few
// branches, not one per byte: with SSE2 the copying, the run lengths and the
// indentation marker go 16 bytes a step, and the copy rides along with the
// search for the next byte to act on instead of following it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "markup/byte_scan.hpp"

namespace genkwx::strict_text {

// Output room for `size` input bytes. A lone LF between two letters is the
// most costly byte, "\x{n}" and itself; stores of whole vectors may reach
// up to 64 bytes past the markup they are meant to write.
constexpr std::size_t room_for(std::size_t size) { return 6 * size + 128; }

namespace detail {

using genkwx::detail::is_indent;
using genkwx::detail::is_line_break;

inline unsigned popcount16(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

#ifdef GENKWX_HAVE_SSE2
inline __m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(char* o, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v); }
inline unsigned mask_of(__m128i v, char a, char b) {
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
// The indentation marker's spelling: a tab becomes the letter t.
inline __m128i tabs_as_letters(__m128i v) {
    const __m128i is_tab = _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'));
    return _mm_or_si128(_mm_and_si128(is_tab, _mm_set1_epi8('t')), _mm_andnot_si128(is_tab, v));
}
inline unsigned stop_mask(__m128i v) {
    return mask_of(v, '\\', '}') | mask_of(v, '\r', '\n');
}
#endif

// Copies ordinary bytes from `p` to `o` up to the first backslash, closing
// brace, CR or LF, or `end`; returns where it stopped. Bytes up to
// `readable_end` may be loaded, those past `end` are never used.
inline const char* copy_text(const char* p, const char* end, const char* readable_end,
                             char*& o) {
#ifdef GENKWX_HAVE_SSE2
    while (readable_end - p >= 16) {
        const __m128i v = load16(p);
        unsigned stops = stop_mask(v);
        const std::ptrdiff_t left = end - p;
        if (left < 16) stops |= ~0u << left;
        store16(o, v);
        if (stops != 0) {
            const unsigned k = genkwx::detail::lowest_set_bit(stops);
            o += k;
            return p + k;
        }
        p += 16;
        o += 16;
    }
#else
    (void)readable_end;
#endif
    while (p != end && !genkwx::detail::is_stop<true>(*p)) *o++ = *p++;
    return p;
}

// End of the run of line breaks (`breaks`) or blanks and tabs starting at `p`,
// or `end` if the run reaches it.
template <bool Breaks>
inline const char* run_end(const char* p, const char* end, const char* readable_end) {
#ifdef GENKWX_HAVE_SSE2
    while (p < end && readable_end - p >= 16) {
        const unsigned in_run = Breaks ? mask_of(load16(p), '\r', '\n')
                                       : mask_of(load16(p), ' ', '\t');
        const unsigned out_of_run = ~in_run & 0xFFFFu;
        if (out_of_run != 0) {
            const char* q = p + genkwx::detail::lowest_set_bit(out_of_run);
            return q < end ? q : end;
        }
        p += 16;
    }
#else
    (void)readable_end;
#endif
    while (p < end && (Breaks ? is_line_break(*p) : is_indent(*p))) ++p;
    return p < end ? p : end;
}

// The line-break run [p, indent) and the indentation run [indent, after),
// both whole, with their markers.
inline void write_runs(const char* p, const char* indent, const char* after,
                       const char* readable_end, char*& o) {
    const std::size_t breaks = static_cast<std::size_t>(indent - p);
    const std::size_t total = static_cast<std::size_t>(after - p);
    const std::size_t blanks = total - breaks;
#ifdef GENKWX_HAVE_SSE2
    if (breaks <= 16 && total <= 32 && readable_end - p >= 48) {
        // The usual line end, without a branch on whether there is any
        // indentation: its marker is written in any case and kept only if
        // there is.
        const __m128i v0 = load16(p);
        const __m128i v1 = load16(p + 16);
        const unsigned run = (1u << breaks) - 1;
        const unsigned lfs = mask_of(v0, '\n', '\n') & run;
        std::memcpy(o, "\\x{", 3);
        store16(o + 3, _mm_set1_epi8('n'));
        // Without CRs, as in most files, the count needs no counting.
        o += 3 + (lfs == run ? static_cast<unsigned>(breaks) : popcount16(lfs));
        *o++ = '}';
        store16(o, v0);
        store16(o + 16, v1);
        o += total;
        std::memcpy(o, "\\x{", 3);
        store16(o + 3, tabs_as_letters(load16(indent)));
        store16(o + 19, tabs_as_letters(load16(indent + 16)));
        o[3 + blanks] = '}';
        o += blanks != 0 ? blanks + 4 : 0;
        return;
    }
#else
    (void)readable_end;
#endif
    std::memcpy(o, "\\x{", 3);
    o += 3;
#ifdef GENKWX_HAVE_SSE2
    if (breaks <= 16 && readable_end - p >= 16) {
        const unsigned lfs = mask_of(load16(p), '\n', '\n') & ((1u << breaks) - 1);
        store16(o, _mm_set1_epi8('n'));
        o += popcount16(lfs);
    } else
#endif
    {
        for (const char* q = p; q != indent; ++q) {
            if (*q == '\n') *o++ = 'n';
        }
    }
    *o++ = '}';

#ifdef GENKWX_HAVE_SSE2
    if (readable_end - p >= static_cast<std::ptrdiff_t>((total + 15) & ~std::size_t{15})) {
        for (std::size_t i = 0; i < total; i += 16) store16(o + i, load16(p + i));
    } else
#endif
    {
        std::memcpy(o, p, total);
    }
    o += total;

    if (blanks == 0) return;
    std::memcpy(o, "\\x{", 3);
    o += 3;
#ifdef GENKWX_HAVE_SSE2
    if (readable_end - indent >= static_cast<std::ptrdiff_t>((blanks + 15) & ~std::size_t{15})) {
        for (std::size_t i = 0; i < blanks; i += 16) {
            store16(o + i, tabs_as_letters(load16(indent + i)));
        }
        o += blanks;
    } else
#endif
    {
        for (const char* q = indent; q != after; ++q) *o++ = *q == ' ' ? ' ' : 't';
    }
    *o++ = '}';
}


#ifdef GENKWX_HAVE_SSE2
// Where the bytes to act on, line breaks and blanks or tabs lie in 64 bytes,
// one bit per byte. With these, finding the end of a line, of its line-break
// run and of the indentation behind it is arithmetic on registers instead
// of a load, a compare and a search each.
struct window {
    std::uint64_t stops = 0;
    std::uint64_t breaks = 0;
    std::uint64_t blanks = 0;
};

inline window classify(const char* p) {
    window w;
    for (unsigned i = 0; i < 4; ++i) {
        const __m128i v = load16(p + 16 * i);
        const unsigned b = mask_of(v, '\r', '\n');
        w.stops |= static_cast<std::uint64_t>(b | mask_of(v, '\\', '}')) << (16 * i);
        w.breaks |= static_cast<std::uint64_t>(b) << (16 * i);
        w.blanks |= static_cast<std::uint64_t>(mask_of(v, ' ', '\t')) << (16 * i);
    }
    return w;
}

// Copies `n` bytes, at most 64; stores 64 whenever they can be loaded.
inline void copy_up_to_64(const char* from, std::size_t n, const char* readable_end, char* o) {
    if (readable_end - from >= 64) {
        for (unsigned i = 0; i < 4; ++i) store16(o + 16 * i, load16(from + 16 * i));
    } else {
        std::memcpy(o, from, n);
    }
}

// The markup of 64-byte windows from `p` on, while whole windows can be
// loaded. Returns where it stopped: `end`, the start of a run that reaches
// `end`, or a point for `write` to go on from.
inline const char* write_windows(const char* p, const char* end, const char* readable_end,
                                 char*& o) {
    while (p < end && readable_end - p >= 64) {
        window w = classify(p);
        const std::ptrdiff_t left = end - p;
        const unsigned limit = left < 64 ? static_cast<unsigned>(left) : 64;
        if (limit < 64) {
            // Past the chunk: a stop for the text, and part of no run.
            const std::uint64_t inside = (std::uint64_t{1} << limit) - 1;
            w.stops |= ~inside;
            w.breaks &= inside;
            w.blanks &= inside;
        }
        unsigned pos = 0;
        for (;;) {
            const std::uint64_t ahead = pos < 64 ? w.stops >> pos : 0;
            if (ahead == 0) {
                copy_up_to_64(p + pos, 64 - pos, readable_end, o);
                o += 64 - pos;
                p += 64;
                break;
            }
            const unsigned k = pos + genkwx::detail::lowest_set_bit64(ahead);
            copy_up_to_64(p + pos, k - pos, readable_end, o);
            o += k - pos;
            if (k >= limit) return end;
            const char c = p[k];
            if (c == '\\' || c == '}') {
                o[0] = '\\';
                o[1] = c;
                o += 2;
                pos = k + 1;
                continue;
            }
            // A window of line breaks only leaves no bit to find, and ctz of
            // zero is undefined: the run then reaches the window's end.
            const std::uint64_t not_breaks = ~(w.breaks >> k);
            const unsigned indent = not_breaks == 0 ? 64 : k + genkwx::detail::lowest_set_bit64(not_breaks);
            if (indent == limit) return p + k;
            const unsigned after =
                indent < 64 ? indent + genkwx::detail::lowest_set_bit64(~(w.blanks >> indent)) : 64;
            if (after == limit) return p + k;
            if (after == 64) return p + k;  // may go on in the next window
            write_runs(p + k, p + indent, p + after, readable_end, o);
            pos = after;
        }
    }
    return p;
}
#endif

}  // namespace detail

// Writes the markup of [p, end) at `o`, which has room_for(end - p) bytes,
// and advances `o`. Stops early only at a line-break run that the chunk may
// not hold whole (it or the indentation behind it reaches `end`), and
// returns where that run starts, for the caller to collect across chunks.
// Otherwise returns `end`. Bytes up to `readable_end` may be loaded.
inline const char* write(const char* p, const char* end, const char* readable_end, char*& o) {
    for (;;) {
#ifdef GENKWX_HAVE_SSE2
        p = detail::write_windows(p, end, readable_end, o);
#endif
        // What the windows leave: the last bytes of the buffer, and runs
        // that reach past a window.
        p = detail::copy_text(p, end, readable_end, o);
        if (p == end) return p;
        if (!detail::is_line_break(*p)) {
            // Backslash or closing brace.
            o[0] = '\\';
            o[1] = *p++;
            o += 2;
            continue;
        }
        const char* indent = detail::run_end<true>(p, end, readable_end);
        if (indent == end) return p;
        const char* after = detail::run_end<false>(indent, end, readable_end);
        if (after == end) return p;
        detail::write_runs(p, indent, after, readable_end, o);
        p = after;
    }
}

}  // namespace genkwx::strict_text
