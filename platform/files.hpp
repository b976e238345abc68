#pragma once

// Files as the tool uses them: open, ask, read, write, close. posix/ and
// windows/ each implement all of it; every action answers with the system's
// error code (empty when it was done), classified in errors.hpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace genkwx::platform {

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
    // Last change of content or status (POSIX ctime), which no copy can
    // carry over the way `cp -a` carries the modification time.
    bool changed_known = false;
    std::int64_t changed_seconds = 0;
    long changed_nanoseconds = 0;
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
// number, size, and modification and change times to the nanosecond. The
// change time tells a copy (`cp -a` onto another tmpfs, which may well give
// it the same inode number) from the file itself. Only as sound as the
// statuses: take them with current_status_of.
inline bool same_file_elsewhere(const file_status& a, const file_status& b) {
    return a.identified && b.identified && a.device_known && b.device_known &&
           a.device != b.device && a.identity == b.identity &&
           a.identity_high == b.identity_high && a.size == b.size && a.modified_known &&
           b.modified_known && a.modified_seconds == b.modified_seconds &&
           a.modified_nanoseconds == b.modified_nanoseconds &&
           (!a.changed_known || !b.changed_known ||
            (a.changed_seconds == b.changed_seconds &&
             a.changed_nanoseconds == b.changed_nanoseconds));
}

// Status of an open file / a named file (links followed). POSIX: the
// placeholder put on a closed standard stream has none (EBADF), and no name
// opens it, so that a name reaching it (/dev/stdin) names no file.
[[nodiscard]] std::error_code status_of(file_handle file, file_status& status);
[[nodiscard]] std::error_code status_of(const std::string& name, file_status& status);

// The same, asked of the file system itself rather than of what this side
// keeps cached: FUSE (bindfs) and network file systems hold a file's size
// and times for a while after it changed elsewhere. Where the system has no
// way to ask past the cache, status_of's answer.
[[nodiscard]] std::error_code current_status_of(file_handle file, file_status& status);
[[nodiscard]] std::error_code current_status_of(const std::string& name, file_status& status);

// The file a chain of links ends at, for a person to read (never to open:
// the name may lead elsewhere by then); `name` itself when it is no link or
// the chain cannot be followed.
std::string link_target(const std::string& name);

// `name` cut after the separator before its last name: "a/b/c" -> "a/b/" and
// "c". The folder is empty for a name without one.
void split_name(const std::string& name, std::string& folder, std::string& last);

// The name the status line gives the file written as `written`: its folder
// as the system resolved it (links and ".." followed as it followed them)
// and its last name as it is; empty where the system does not resolve
// names itself, or cannot here.
std::string resolved_name(const std::string& written);

// A folder held open, through which the files named in it are reached: on
// POSIX by its handle, so that the folder's own name is resolved once and a
// name in it is taken as given, every byte but '/' its own; on Windows by
// the folder's name as given, which the calls there take. Move-only;
// closes what it holds.
class directory {
public:
    directory() = default;
    directory(directory&& other) noexcept;
    directory& operator=(directory&& other) noexcept;
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;
    ~directory() { close(); }

    // The folder of `name` (empty: the current one) opened; `base_name`
    // gets what follows its last separator, as given.
    [[nodiscard]] static std::error_code open_of(const std::string& name, directory& made,
                                   std::string& base_name);
    // `folder` itself: empty or ending in a separator.
    [[nodiscard]] static std::error_code open(const std::string& folder, directory& made);
    // A second hold on the same folder.
    [[nodiscard]] std::error_code duplicate(directory& copy) const;
    // `folder` (empty or ending in a separator; absolute or relative to
    // this one) opened by the system from here, with its protections.
    [[nodiscard]] std::error_code open_within(const std::string& folder, directory& made) const;
    // The text of the symbolic link `base_name`; invalid_argument where it
    // is no link, no_such_thing() where the system reads none.
    [[nodiscard]] std::error_code read_link(const std::string& base_name, std::string& target) const;
    // The folder `base_name` in it opened, links followed; made first (as
    // mkdir would, for everyone the process's mask allows) where `make` and
    // nothing has the name.
    [[nodiscard]] std::error_code open_subfolder(const std::string& base_name, bool make,
                                              directory& made) const;

    // The names in it, "." and ".." left out, in no particular order.
    [[nodiscard]] std::error_code list(std::vector<std::string>& names) const;

    bool is_open() const;
    file_handle handle() const { return handle_; }
    // As given: empty or ending in a separator.
    const std::string& name() const { return name_; }

    // Status of `base_name` in it; `follow_links` false: a link's own.
    [[nodiscard]] std::error_code status_of(const std::string& base_name, bool follow_links,
                              file_status& status) const;
    // An existing regular file opened for writing, and reading where the
    // user may, nothing truncated. `follow_links` false: a link is refused
    // (too_many_symbolic_link_levels) rather than followed, and the name
    // opened as `>` would, a name gone meanwhile made an empty file of mode
    // 0 (POSIX); true: the system follows it with its own protections.
    [[nodiscard]] std::error_code open_for_writing(const std::string& base_name, bool follow_links,
                                     file_handle& file) const;
    // A device, FIFO or console opened for writing as `>` would, nothing
    // truncated. `follow_links` false: a link refused as by
    // open_for_writing, and a name gone meanwhile made an empty file of
    // mode 0 (POSIX); true: followed by the system, nothing made.
    [[nodiscard]] std::error_code open_directly(const std::string& base_name, bool follow_links,
                                                file_handle& file) const;
    [[nodiscard]] std::error_code remove(const std::string& base_name) const;
    // A second name `to` for the file named `from` in it (no_such_thing()
    // where the system gives files none, or takes none here).
    [[nodiscard]] std::error_code link(const std::string& from, const std::string& to) const;
    // `from` renamed to `to` in it, over what `to` names.
    [[nodiscard]] std::error_code rename(const std::string& from, const std::string& to) const;
    // Whether the folder keeps every name put in it (append-only), so
    // that a temporary there could never be removed again.
    bool is_append_only() const;
    // Whether the process may add and remove names in it.
    bool is_writable() const;

    void close();

private:
    file_handle handle_ = no_file;
    std::string name_;
    bool held_ = false;
};

// Whether `c` separates names in a path on this system ('/' on POSIX, where
// a backslash is part of a name; both on Windows).
bool separates_names(char c);

// How many bytes at the start of `name` say where it is rooted rather than
// name a folder in it: the leading separators, and on Windows a drive
// ("C:", "C:\\") or a UNC server and share ("\\\\server\\share\\").
std::size_t root_length(const std::string& name);

// Opens an existing file for reading in binary mode; a folder is no input.
[[nodiscard]] std::error_code open_for_reading(const std::string& name, file_handle& file);

// The system's folder for temporary files, with a separator at its end.
std::string temporary_folder();

// Makes sure that what was written to `file` is on the disk; done where the
// file system has no such call.
[[nodiscard]] std::error_code flush_to_disk(file_handle file);

// Gives the file the modification time `status` has (where it is known),
// the access time left as it is.
[[nodiscard]] std::error_code set_modified(file_handle file, const file_status& status);

// Sets the file position / cuts the file to `size` bytes.
[[nodiscard]] std::error_code seek(file_handle file, std::uint64_t offset);
[[nodiscard]] std::error_code set_size(file_handle file, std::uint64_t size);

// Takes the room for `size` bytes on the disk without changing the file,
// holes and shared blocks included, so that overwriting them cannot run out
// of room; done only where the file system keeps a reservation through an
// overwrite (not copy-on-write, not compressing, not FUSE). no_room() for a
// lack of room; any other failure means the file system cannot say.
[[nodiscard]] std::error_code reserve(file_handle file, std::uint64_t size);

// Whether overwriting the file's blocks takes new room (copy-on-write,
// compressing, a file system of another process): an error where the
// system cannot tell, which the caller takes as a yes.
[[nodiscard]] std::error_code overwrite_needs_room(file_handle file, bool& needs_room);

// Waits until no other process that asks the same is writing the file, and
// keeps it so until the file is closed (Windows: locked against every
// writer); calls `waiting` once first where another holds it. Done also
// where the file system keeps no locks.
[[nodiscard]] std::error_code lock_for_writing(file_handle file, const std::function<void()>& waiting);

// `to` made to share all of `from`'s blocks (its bytes past `from`'s end
// stay): a copy that takes no room, where the file system can
// (no_such_thing() elsewhere).
[[nodiscard]] std::error_code share_content(file_handle from, file_handle to);

// The first `size` bytes of `from` written over those of `to`, and no byte
// past them; `reached` gets how far `to` may have changed. A hole in `from`
// (where the system tells them) is skipped where `to` is known to read
// zeros there (at or past `to_size`), and made a hole in `to` (or zeros
// where it cannot be) elsewhere, so that the copy needs no more room than
// the file it copies.
[[nodiscard]] std::error_code copy_content(file_handle from, file_handle to, std::uint64_t size,
                             std::uint64_t to_size, std::uint64_t& reached);

// The first run of data in `file` at or after `offset`: [start, end). No data
// left: start == end == the file's end as the system sees it. Where the
// system cannot tell holes, all of it is data.
[[nodiscard]] std::error_code next_data(file_handle file, std::uint64_t offset, std::uint64_t& start,
                          std::uint64_t& end);

// The range made a hole, the size kept; no_such_thing() where it cannot.
[[nodiscard]] std::error_code punch_hole(file_handle file, std::uint64_t offset, std::uint64_t length);

// What writing into a file makes the system take from it (set-id bits,
// capabilities): read before, given back after.
struct privileges {
    bool known = false;
    unsigned mode = 0;
    std::string capability;  // empty: none
};
privileges privileges_of(file_handle file);
[[nodiscard]] std::error_code restore_privileges(file_handle file, const privileges& saved);

// Reads up to `size` bytes; `count` 0 at the end.
[[nodiscard]] std::error_code read(file_handle file, char* buffer, std::size_t size, std::size_t& count);

// Writes all bytes, or reports why not.
[[nodiscard]] std::error_code write_all(file_handle file, const char* bytes, std::size_t size);

// Writes all bytes at `offset`, leaving the file position as it was.
[[nodiscard]] std::error_code write_all_at(file_handle file, const char* bytes, std::size_t size,
                             std::uint64_t offset);

// Closes; an error when the close reports one (such as a deferred write).
[[nodiscard]] std::error_code close(file_handle file);

}  // namespace genkwx::platform
