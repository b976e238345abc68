#pragma once

// Files as the tool uses them: open, ask, read, write, close. posix/ and
// windows/ each implement all of it; every action answers with the system's
// error code (empty when it was done), classified in errors.hpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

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

// Status of an open file / a named file (links followed).
std::error_code status_of(file_handle file, file_status& status);
std::error_code status_of(const std::string& name, file_status& status);

// True when `name` is itself a symbolic link.
bool is_symbolic_link(const std::string& name);

// The file a chain of links ends at; `name` itself when it is no link or the
// chain cannot be followed.
std::string link_target(const std::string& name);

// `name` cut after the separator before its last name: "a/b/c" -> "a/b/" and
// "c". The folder is empty for a name without one.
void split_name(const std::string& name, std::string& folder, std::string& last);

// The name the status line gives the file written as `written`: its folder
// as the system resolved it (links and ".." followed as it followed them)
// and its last name as it is; empty where the system does not resolve
// names itself, or cannot here.
std::string resolved_name(const std::string& written);

// Opens an existing file for reading in binary mode; a folder is no input.
std::error_code open_for_reading(const std::string& name, file_handle& file);

// Opens an existing regular file for writing in binary mode; nothing is
// truncated.
std::error_code open_for_writing(const std::string& name, file_handle& file);

// Opens for writing, truncating (for devices, FIFOs and consoles, which are
// written in place).
std::error_code open_truncating(const std::string& name, file_handle& file);

// The system's folder for temporary files, with a separator at its end.
std::string temporary_folder();

// Makes sure that what was written to `file` is on the disk; done where the
// file system has no such call.
std::error_code flush_to_disk(file_handle file);

// Sets the file position / cuts the file to `size` bytes.
std::error_code seek(file_handle file, std::uint64_t offset);
std::error_code set_size(file_handle file, std::uint64_t size);

// Takes the room for `size` bytes on the disk without changing the file, so
// that writing them cannot run out of room. no_room() for a lack of room;
// any other failure means the file system cannot say.
std::error_code reserve(file_handle file, std::uint64_t size);

// Reads up to `size` bytes; `count` 0 at the end.
std::error_code read(file_handle file, char* buffer, std::size_t size, std::size_t& count);

// Writes all bytes, or reports why not.
std::error_code write_all(file_handle file, const char* bytes, std::size_t size);

// Writes all bytes at `offset`, leaving the file position as it was.
std::error_code write_all_at(file_handle file, const char* bytes, std::size_t size,
                             std::uint64_t offset);

// Closes; an error when the close reports one (such as a deferred write).
std::error_code close(file_handle file);

}  // namespace genkwx::platform
