#pragma once

// Lines for a person to read, on the tool's standard streams.

#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace genkwx::platform {

// Writes `line` and a line end to `stream` in one piece. `line` may hold
// several lines, separated by '\n'.
// A Windows console gets the text through the console's wide call, converted
// from the process's code page, so a name shows as it is whatever code page
// the console uses; a file or pipe gets the narrow bytes unchanged.
[[nodiscard]] std::error_code write_line(file_handle stream, const std::string& line);

// Whether `stream` is a pipe (or socket) whose reader has gone, as when
// `| head -1` has read enough: nothing written there can arrive any more,
// and a failed write on it is no fault worth a message. Asked right after a
// write to `stream` failed: on Windows that failure is the only sign.
bool reader_has_left(file_handle stream);

// Whether `stream` is a terminal (Windows: a console) that a person watches,
// where a line rewritten in place shows progress.
bool is_terminal(file_handle stream);

// Writes `text` as it is, without a line end (a progress line rewritten
// with '\r').
std::error_code write_text(file_handle stream, const std::string& text);

}  // namespace genkwx::platform
