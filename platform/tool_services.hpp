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
    bool identified = false;  // `identity` known
    bool device_known = false;
    std::uint64_t device = 0;
    std::uint64_t identity = 0;
    std::uint64_t identity_high = 0;  // Windows file ids have 128 bits
    unsigned mode = 0;  // permission bits, POSIX only
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
    std::uint64_t links = 1;
    std::uint64_t size = 0;
};

inline bool same_file(const file_status& a, const file_status& b) {
    if (!a.identified || !b.identified || a.identity != b.identity ||
        a.identity_high != b.identity_high) {
        return false;
    }
    if (a.device_known && b.device_known) return a.device == b.device;
    // Without the volume (Windows: a handle Wine made from a Unix descriptor)
    // the index could be a file's on another volume; size and links must
    // agree as well.
    return a.size == b.size && a.links == b.links;
}

// Status of an open file / a named file (links followed).
bool status_of(file_handle file, file_status& status);
bool status_of(const std::string& name, file_status& status);

// True when `name` is itself a symbolic link.
bool is_symbolic_link(const std::string& name);

// The file a chain of links ends at; `name` itself when it is no link or the
// chain cannot be followed.
std::string link_target(const std::string& name);

// `name` cut after the separator before its last name: "a/b/c" -> "a/b/" and
// "c". The folder is empty for a name without one.
void split_name(const std::string& name, std::string& folder, std::string& last);

// Opens an existing file for reading in binary mode.
file_handle open_for_reading(const std::string& name);

// Whether a file of that name can be opened for reading; never blocks on a
// FIFO or device.
bool can_open_for_reading(const std::string& name);

// Opens an existing regular file for writing in binary mode; nothing is
// truncated.
file_handle open_for_writing(const std::string& name);

// Creates a new file for writing; fails if the name exists in any form.
file_handle create_new(const std::string& name);

// Opens for writing, truncating (for devices, FIFOs and consoles, which are
// written in place).
file_handle open_truncating(const std::string& name);

// A file for the markup that nobody sees until it is put in place. Where the
// system allows it is created without a name, so that a process killed
// outright leaves nothing behind; otherwise it gets a unique name beginning
// with `last` in its folder.
struct temporary_file {
    file_handle file = no_file;  // open for reading and writing
    std::string folder;          // as given to create_temporary
    std::string last;
    std::string name;  // empty while it has none
};

// Creates `temp` in `folder` (empty: the current one) with permission bits
// for its owner alone: unnamed where the system allows, else named.
bool create_temporary(const std::string& folder, const std::string& last,
                      temporary_file& temp);

// An unnamed file with the permission bits of a new file, for the markup of
// a new output; false where the system has no such files.
bool create_unnamed(const std::string& folder, const std::string& last, temporary_file& temp);

// Gives an unnamed temporary a unique name in its folder.
bool name_temporary(temporary_file& temp);

// Makes an unnamed temporary appear as `name`; fails if `name` exists.
bool link_temporary(temporary_file& temp, const std::string& name);

// The system's folder for temporary files, with a separator at its end.
std::string temporary_folder();

// Whether putting another file in place of `target` by a rename would keep
// what rewriting it keeps: its identity is its name alone (one link, nothing
// attached that a new file would lack) and its folder lets the rename in.
bool rename_keeps_file(const std::string& target, const file_status& status);

// Gives `file` the owner, group and permission bits recorded in `like`, as
// far as the process may.
void copy_owner(file_handle file, const file_status& like);

// Whether `file` has the owner, group, permissions and access list of the
// file named `like`, whose status is `status`.
bool security_matches(file_handle file, const std::string& like, const file_status& status);

// Moves `from` onto `to`, replacing `to` in one step.
bool replace_file(const std::string& from, const std::string& to);

// Makes sure that what was written to `file` is on the disk.
bool flush_to_disk(file_handle file);

// Sets the file position to the start / cuts the file to `size` bytes.
bool rewind(file_handle file);
bool set_size(file_handle file, std::uint64_t size);

// Takes the room for `size` bytes on the disk without changing the file, so
// that writing them cannot run out of room; true where the system cannot.
bool reserve(file_handle file, std::uint64_t size);

// Reads up to `size` bytes; returns the count, 0 at end, -1 on failure.
std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size);

// Writes all bytes or reports failure.
bool write_all(file_handle file, const char* bytes, std::size_t size);

// Closes; false when the close reports an error (such as a deferred write).
bool close(file_handle file);

// The name by which the status line names the file written: `given` is the
// output name from the command line, `written` the file the markup went to.
std::string status_name(const std::string& given, const std::string& written);

// ---- Interrupts --------------------------------------------------------

// A file the process is writing and must not leave behind if it is
// interrupted; the name is removed on a terminating signal. One at a time.
void remove_on_interrupt(const std::string& name);
void keep_on_interrupt();

// Defer terminating signals between creating a file and registering it, so
// that an interruption finds it either registered or not yet there.
void hold_interrupts();
void release_interrupts();

}  // namespace genkwx::platform
