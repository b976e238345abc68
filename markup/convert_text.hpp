#pragma once

// The writer's entry for the tool: convert_text as the library offers it,
// and the held runs' writer onto a stream.

#include <iosfwd>

#include <genkwx/markup.hpp>

#include "markup/whitespace_run.hpp"

namespace genkwx {

// Writes the held line-break run and the indentation run behind it, with
// their markers in strict mode, and empties both.
void flush_pending_runs(std::ostream& output, whitespace_run& break_run,
                        whitespace_run& indent_run, bool strict);

}  // namespace genkwx
