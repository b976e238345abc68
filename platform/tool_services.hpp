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
// A name that reaches such a placeholder (/dev/stdin with standard input
// closed) names no file: it does not open, and has no status.
void prepare_process();

// Markup onto standard output must leave it byte for byte.
void set_binary_standard_output();

// ---- Files -------------------------------------------------------------

using file_handle = int;
constexpr file_handle no_file = -1;
constexpr file_handle standard_output = 1;
constexpr file_handle standard_error = 2;

enum class file_kind { missing, regular, directory, device, other };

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
    // Last modification, to the nanosecond where the system keeps it.
    bool modified_known = false;
    std::int64_t modified_seconds = 0;
    long modified_nanoseconds = 0;
    // Devices: which one (POSIX st_rdev), and whether it is a block device.
    std::uint64_t device_number = 0;
    bool block_device = false;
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

// Whether `a` and `b` may be one file seen through two mounts (a bind
// mount, FUSE's bindfs, overlayfs): another device, but the same inode
// number, size and modification time to the nanosecond.
inline bool same_file_elsewhere(const file_status& a, const file_status& b) {
    return a.identified && b.identified && a.device_known && b.device_known &&
           a.device != b.device && a.identity == b.identity &&
           a.identity_high == b.identity_high && a.size == b.size && a.modified_known &&
           b.modified_known && a.modified_seconds == b.modified_seconds &&
           a.modified_nanoseconds == b.modified_nanoseconds;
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

// Opens an existing regular file for rewriting in binary mode: for reading
// and writing, or for writing alone where the user may not read it. Nothing
// is truncated.
file_handle open_for_rewriting(const std::string& name);

// Opens for writing, truncating (for devices, FIFOs and consoles, which are
// written in place).
file_handle open_truncating(const std::string& name);

// A file for the markup that nobody sees until it is put in place. Where the
// system allows it is created without a name, so that a process killed
// outright leaves nothing behind; otherwise it gets a unique name beginning
// with `last` in its folder. On POSIX every name is taken relative to the
// folder held open, so that no call sees a path longer than the output's.
struct temporary_file {
    file_handle file = no_file;         // open for reading and writing
    file_handle folder_file = no_file;  // POSIX: the folder, held open
    std::string folder;                 // as given: empty or ending in a separator
    std::string last;                   // the output's own name in that folder
    std::string name;                   // its name in the folder; empty while it has none
};

// The temporary's name as a person can find it: its folder and its name.
inline std::string temporary_path(const temporary_file& temp) {
    return temp.folder + temp.name;
}

// Creates `temp` in `folder` (empty: the current one) with permission bits
// for its owner alone: unnamed where the system allows, else named. False
// also for a folder that keeps what is put in it (append-only), from which
// a temporary could not be removed again.
bool create_temporary(const std::string& folder, const std::string& last,
                      temporary_file& temp);

// An unnamed file with the permission bits of a new file, for the markup of
// a new output; false where the system or the file system has no such files.
bool create_unnamed(const std::string& folder, const std::string& last, temporary_file& temp);

// A named temporary with the permission bits of a new file, for the markup
// of a new output where there are no unnamed files.
bool create_named(const std::string& folder, const std::string& last, temporary_file& temp);

// Gives an unnamed temporary a unique name in its folder.
bool name_temporary(temporary_file& temp);

// Opens a named temporary again, for reading, after its file was closed.
bool reopen_temporary(temporary_file& temp);

// Makes the temporary appear as `last` in its folder without replacing
// anything that has that name: an unnamed one linked in, a named one moved
// (it then has no name of its own).
bool link_temporary(temporary_file& temp);
bool move_temporary(temporary_file& temp);

// Moves a named temporary onto `last`, replacing that file in one step.
bool replace_with_temporary(temporary_file& temp);

// Removes a named temporary's name; false when the folder refused.
bool delete_temporary(temporary_file& temp);

// Closes the temporary's file and folder.
void close_temporary(temporary_file& temp);

// The system's folder for temporary files, with a separator at its end.
std::string temporary_folder();

// Whether putting another file in place of `target` by a rename could keep
// what rewriting it keeps: its identity is its name alone (one link, and
// what is attached to it can be seen, so that a new file can be given it)
// and its folder lets the rename in. security_matches has the last word.
bool rename_keeps_file(const std::string& target, const file_status& status);

// Gives `file` the owner, group, extended attributes and permission bits
// (set-id bits included) of `like`, open as `like_file`, as far as the
// process may. Again after the content is written: writing takes set-id
// bits and capabilities.
void copy_owner(file_handle file, file_handle like_file, const file_status& like);

// Whether `file` got what the file named `like` (open as `like_file`,
// status `status`) has and a rename would otherwise change: owner, group,
// permissions, access list (an inherited default one too), extended
// attributes, inode flags.
bool security_matches(file_handle file, const std::string& like, file_handle like_file,
                      const file_status& status);

// Makes sure that what was written to `file` is on the disk; true where the
// file system has no such call.
bool flush_to_disk(file_handle file);

// Sets the file position / cuts the file to `size` bytes.
bool seek(file_handle file, std::uint64_t offset);
bool set_size(file_handle file, std::uint64_t size);

// Takes the room for `size` bytes on the disk without changing the file,
// holes and shared blocks included, so that writing them cannot run out of
// room: `made` only where the file system keeps a reservation when the
// blocks are overwritten.
enum class reservation { made, no_room, not_possible };
reservation reserve(file_handle file, std::uint64_t size);

// Waits until this process is the file's only writer among those that ask
// the same, until the file is closed. True also where the file system keeps
// no locks.
bool lock_for_writing(file_handle file);

// A copy of `from`'s content in `to` (from the start, `to` empty), the
// system's cheapest: shared blocks where it can.
bool copy_content(file_handle from, file_handle to, std::uint64_t size);

// What writing into a file makes the system take from it (set-id bits,
// capabilities), read before and given back after.
struct privileges {
    unsigned mode = 0;
    bool known = false;
    std::string capability;  // empty: none
};
privileges privileges_of(file_handle file);
bool restore_privileges(file_handle file, const privileges& saved);

// Gives `to` the extended attributes of `from` (access lists, labels and
// capabilities among them), and takes those `from` lacks. False where the
// process may not, or the system cannot look; true where neither file
// system keeps any.
bool copy_attributes(file_handle from, file_handle to);

// Writes all bytes at `offset`, leaving the file position as it was.
bool write_all_at(file_handle file, const char* bytes, std::size_t size, std::uint64_t offset);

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

// A temporary the process is writing and must not leave behind if it is
// interrupted: its name is removed on any signal that ends the process, and
// the process then ends by that signal. remove_on_interrupt answers the
// registration's slot (-1 for a temporary without a name), which
// keep_on_interrupt gives up again (-1: none). A run holds at most the
// markup and a copy of the old content at once.
constexpr int temporaries_at_once = 2;
int remove_on_interrupt(const temporary_file& temp);
void keep_on_interrupt(int slot);

// Does at once what an interruption would: removes the registered
// temporary, for a process about to end without unwinding.
void clean_up_now();

// Defer terminating signals between creating a file and registering it, so
// that an interruption finds it either registered or not yet there.
void hold_interrupts();
void release_interrupts();

}  // namespace genkwx::platform
