#pragma once

// The KWX markup as the writer produces it, in one place: the strict header,
// the escapes, and a line-break run with the indentation after it. Every path
// through the writer, the fast walks over a chunk as much as the runs held
// across chunks, writes through these.
//
// The writers (`Out`) and the run sources they are given are in output.hpp
// and run_source.hpp; the emitters here only say what goes out in which order.

#include <cstddef>
#include <cstdint>

namespace genkwx::format {

constexpr char strict_header[] = "\\format{strict=true}\n";
constexpr char marker_open[] = "\\x{";
constexpr std::size_t marker_open_size = sizeof marker_open - 1;
constexpr char marker_close = '}';
constexpr char escape = '\\';
// The line-break marker's letter for each LF (a CR has none).
constexpr char line_feed_letter = 'n';
// The indentation marker spells a blank as itself and a tab as this letter.
constexpr char tab_letter = 't';

// The bytes that are written with an escape before them.
inline bool is_reserved(char c) { return c == '\\' || c == '}'; }

inline char spelling_of(char indent_byte) {
    return indent_byte == '\t' ? tab_letter : indent_byte;
}

// An escaped byte at `o`, which has room for two.
inline void write_escaped(char*& o, char c) {
    o[0] = escape;
    o[1] = c;
    o += 2;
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

}  // namespace genkwx::format
