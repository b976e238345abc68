#pragma once

// The KWX markup as the writer produces it, in one place: the byte classes
// the writer acts on, the strict header, the escapes, and a line-break run
// with the indentation after it. Every path through the writer, the kernels'
// walks over a chunk as much as the runs held across chunks, writes through
// these emitters, and every size that depends on the markup is derived here.
//
// The writers (`Out`) and the run sources they are given are in output.hpp
// and run_source.hpp; the emitters here only say what goes out in which order.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

GENKWX_BEGIN_NAMESPACE
namespace detail::format {

// The byte classes. Each has two members, which is what lets a kernel test a
// class with two compares and a held run store a byte as one bit.
struct byte_class {
    char first;
    char second;
};
// Written with an escape before them.
constexpr byte_class reserved_bytes{'\\', '}'};
// A line-break run is made of these; LF is the second.
constexpr byte_class break_bytes{'\r', '\n'};
// An indentation run (after a line-break run) is made of these; tab second.
constexpr byte_class blank_bytes{' ', '\t'};
constexpr char line_feed = break_bytes.second;
constexpr char tab = blank_bytes.second;

constexpr char strict_header[] = "\\format{strict=true}\n";
constexpr char marker_open[] = "\\x{";
constexpr std::size_t marker_open_size = sizeof marker_open - 1;
constexpr char marker_close = '}';
constexpr char escape = '\\';
constexpr std::size_t escape_size = 2;
// The line-break marker's letter for each LF (a CR has none).
constexpr char line_feed_letter = 'n';
// The indentation marker spells a blank as itself and a tab as this letter.
constexpr char tab_letter = 't';

constexpr char spelling_of(char indent_byte) {
    return indent_byte == tab ? tab_letter : indent_byte;
}

// The most markup one input byte can cost: a lone LF is its marker (opener,
// one letter, close) and itself; an escape is two bytes; a byte of a longer
// run or of indentation costs less than the LF, whose marker it shares.
constexpr std::size_t lone_line_feed_size = marker_open_size + 1 + 1 + 1;
// Those bytes in order, as write_runs gives them for one LF and no
// indentation: the kernels expand short lines from them.
struct lone_line_feed_bytes {
    char bytes[lone_line_feed_size];
};
constexpr lone_line_feed_bytes make_lone_line_feed() {
    lone_line_feed_bytes m{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < marker_open_size; ++i) m.bytes[n++] = marker_open[i];
    m.bytes[n++] = line_feed_letter;
    m.bytes[n++] = marker_close;
    m.bytes[n++] = line_feed;
    return m;
}
constexpr lone_line_feed_bytes lone_line_feed_markup = make_lone_line_feed();
constexpr std::size_t max_markup_per_byte =
    lone_line_feed_size > escape_size ? lone_line_feed_size : escape_size;
// Room for the markup of `n` input bytes.
constexpr std::size_t max_markup(std::size_t n) { return max_markup_per_byte * n; }

// An escaped byte at `o`, which has room for two.
inline void write_escaped(char*& o, char c) {
    o[0] = escape;
    o[1] = c;
    o += escape_size;
}

// A line-break run and the indentation run after it (possibly empty).
// `Breaks` and `Indent` offer size(), and write_bytes(out); `Breaks` also
// lf_count(), `Indent` also write_spelling(out).
template <class Out, class Breaks, class Indent>
inline void write_runs(Out& out, const Breaks& breaks, const Indent& indent, bool strict) {
    if (strict) {
        out.put(marker_open, marker_open_size);
        out.repeat(line_feed_letter, breaks.lf_count());
        out.put(marker_close);
    }
    breaks.write_bytes(out);
    indent.write_bytes(out);
    if (strict) {
        // No indentation, no marker. A writer that can take it back writes
        // the marker in any case, which spares a branch that the text of
        // real files would often mispredict.
        out.write_if(indent.size() != 0, [&] {
            out.put(marker_open, marker_open_size);
            indent.write_spelling(out);
            out.put(marker_close);
        });
    }
}

// The strict markup of one short stop, the same bytes as write_escaped or
// write_runs give, as the kernels compose it without a branch on what the
// stop is (kernels/generic_walk.hpp): an escape is a stop with no breaks,
// whose head is the escape alone and whose one byte follows it. A stop is
// three stores of a fixed width (32 or 64 bytes): its head, a precomputed
// entry of stop_heads; the raw run from the text; and the indentation's
// spelling, made from the text at the stop. Only each part's length is
// kept, so the breaks and indentation together must be fewer than the
// width, the text readable for that many bytes, and the output writable
// stop_store_reach(width) bytes past its end. Stops below short_stop_limit
// take 32-byte stores, those below medium_stop_limit 64-byte ones; longer
// runs are written through write_runs.
constexpr std::size_t widest_stop_store = 64;
// A head of as many LFs as a stop can have fills one store at most.
constexpr std::size_t stop_limit_for(std::size_t width) { return width - marker_open_size; }
constexpr std::size_t short_stop_limit = stop_limit_for(32);
constexpr std::size_t medium_stop_limit = 56;
static_assert(medium_stop_limit <= stop_limit_for(widest_stop_store), "a medium stop's head outgrew its store");
// The head store is as wide as the stop's other stores; the spelling's is
// the last, after the opener.
constexpr std::size_t stop_store_reach(std::size_t width) { return width + marker_open_size + 1; }

// The heads of short stops by lfs + (breaks != 0): entry 0 the escape alone,
// entry k + 1 the line-break marker with k letters; and the indentation
// marker's opener, in a store of its own.
struct stop_head_table {
    static constexpr std::size_t entries = medium_stop_limit + 1;
    char bytes[entries][widest_stop_store];
    unsigned char size[entries];
    char opener[4];
};
constexpr stop_head_table make_stop_heads() {
    stop_head_table t{};
    t.bytes[0][0] = escape;
    t.size[0] = 1;
    for (std::size_t k = 0; k + 1 < stop_head_table::entries; ++k) {
        char* e = t.bytes[k + 1];
        std::size_t n = 0;
        for (std::size_t i = 0; i < marker_open_size; ++i) e[n++] = marker_open[i];
        for (std::size_t i = 0; i < k; ++i) e[n++] = line_feed_letter;
        e[n++] = marker_close;
        t.size[k + 1] = static_cast<unsigned char>(n);
    }
    for (std::size_t i = 0; i < marker_open_size; ++i) t.opener[i] = marker_open[i];
    return t;
}
constexpr stop_head_table stop_heads = make_stop_heads();
static_assert(marker_open_size <= sizeof stop_heads.opener, "marker opener outgrew its store");
static_assert(escape_size == 2, "an escape's head is one byte before the escaped one");

}  // namespace detail::format
GENKWX_END_NAMESPACE
