#pragma once

// What the command-line tool takes from the operating system beyond the path
// library's services: files, its temporary output, interrupts, the standard
// streams and the process's start. posix/ and windows/ each implement all of
// it. Private to the tool: never part of the installed library.
//
// Results follow the path services' convention: an action returns true when
// it was done, a query its answer (no_file / the empty string when none).

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/path_services.hpp"

namespace genkwx::platform {

// ---- Process -----------------------------------------------------------

// Called once at start. Makes failures to write visible as failed writes
// rather than as a silent death by signal, and keeps a closed standard
// stream's descriptor from being reused by a file the tool opens.
void prepare_process();

// Markup onto standard output must leave it byte for byte.
void set_binary_standard_output();

// ---- Files -------------------------------------------------------------

using file_handle = int;
constexpr file_handle no_file = -1;
constexpr file_handle standard_output = 1;
constexpr file_handle standard_error = 2;

enum class file_kind { missing, regular, directory, other };

struct file_status {
    file_kind kind = file_kind::missing;
    std::uint64_t device = 0;
    std::uint64_t identity = 0;
    unsigned mode = 0;  // permission bits, POSIX only
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
};

inline bool same_file(const file_status& a, const file_status& b) {
    return a.kind != file_kind::missing && b.kind != file_kind::missing &&
           a.device == b.device && a.identity == b.identity;
}

// Status of an open file / a named file (links followed).
bool status_of(file_handle file, file_status& status);
bool status_of(const std::string& name, file_status& status);

// True when `name` is itself a symbolic link.
bool is_symbolic_link(const std::string& name);

// The file a chain of links ends at; `name` itself when it is no link or the
// chain cannot be followed.
std::string link_target(const std::string& name);

// Opens an existing file for reading in binary mode.
file_handle open_for_reading(const std::string& name);

// Whether a file of that name can be opened for reading; never blocks on a
// FIFO or device.
bool can_open_for_reading(const std::string& name);

// Whether an existing file may be opened for writing; nothing is truncated.
bool can_open_for_writing(const std::string& name);

// Creates a new file for writing; fails if the name exists in any form.
file_handle create_new(const std::string& name);

// Opens for writing, truncating (for devices, FIFOs and consoles, which are
// written in place).
file_handle open_truncating(const std::string& name);

// Creates a uniquely named file for writing in the folder of `beside`, with
// the permission bits `mode` where the platform keeps them; its name goes to
// `temp_name`.
file_handle create_temporary_beside(const std::string& beside, unsigned mode,
                                    std::string& temp_name);

// Best effort: gives `file` the owner and group recorded in `like`.
void copy_owner(file_handle file, const file_status& like);

// Moves `from` onto `to`, replacing `to` in one step.
bool replace_file(const std::string& from, const std::string& to);

// Reads up to `size` bytes; returns the count, 0 at end, -1 on failure.
std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size);

// Writes all bytes or reports failure.
bool write_all(file_handle file, const char* bytes, std::size_t size);

// Closes; false when the close reports an error (such as a deferred write).
bool close(file_handle file);

// A file the process is writing and must not leave behind if it is
// interrupted; the name is removed on a terminating signal. One at a time.
void remove_on_interrupt(const std::string& name);
void keep_on_interrupt();

// Defer terminating signals between creating a file and registering it, so
// that an interruption finds it either registered or not yet there.
void hold_interrupts();
void release_interrupts();

}  // namespace genkwx::platform
