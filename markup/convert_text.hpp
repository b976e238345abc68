#pragma once

#include <iosfwd>

#include "markup/whitespace_run.hpp"

namespace genkwx {

// Reads `input` to its end and writes its KWX markup onto `output`: backslash
// and closing brace escaped, every other byte copied. With `strict`, the
// document opens with the strict header and every line-break run and the
// indentation run after it carry a marker spelling them out.
//
// Neither stream is opened or closed here. A write that fails sets badbit on
// `output` and ends the conversion early, since reading further could only
// feed a destination that no longer accepts bytes; the caller decides what to
// report. The input is read through its stream buffer, 1024 bytes at a time.
// A line-break or indentation run that spans reads is held in memory, one bit
// per byte at most; if even that cannot be had, std::bad_alloc propagates.
void convert_text(std::istream& input, std::ostream& output, bool strict);

// Writes the held line-break run and the indentation run behind it, with
// their markers in strict mode, and empties both.
void flush_pending_runs(std::ostream& output, whitespace_run& break_run,
                        whitespace_run& indent_run, bool strict);

}  // namespace genkwx
