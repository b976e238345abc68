#pragma once

// The backend answers with the system's own error code: errno on POSIX,
// GetLastError (or the C run-time's errno) on Windows. Which codes mean
// what to the callers is decided here, once per system.

#include <string>
#include <system_error>

namespace genkwx::platform {

// The error the last failed call left (errno / GetLastError).
[[nodiscard]] std::error_code last_error();

// The system's own words for `error`, for a person to read after a
// message's `: `: one line, no final period, in the language the system
// speaks (strerror's text on POSIX, the message table on Windows).
std::string describe(const std::error_code& error);

// The system or the file system has no such call or no such thing: a way
// to go around, not a failure (an unsupported operation, an ioctl the file
// system does not know, an argument only some file systems accept, a call
// this build was made without).
bool no_such_thing(const std::error_code& error);

// The file system's own word that it keeps none of what was asked about
// (attributes, access lists, inode flags). A call this build lacks is not
// one: what cannot be seen may well be there.
bool keeps_none(const std::error_code& error);

// Out of room: the disk, a quota or a size limit.
bool no_room(const std::error_code& error);

// Something has the name already.
bool already_exists(const std::error_code& error);

// A refusal of hard links by a file system that has none.
bool no_links(const std::error_code& error);

}  // namespace genkwx::platform
