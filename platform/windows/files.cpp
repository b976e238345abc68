// Windows files: the narrow-character Win32 calls and the C run-time's file
// descriptors, every one through the seam in system_calls.hpp.

#include "platform/files.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/errors.hpp"
#include "platform/separator.hpp"
#include "platform/windows/system_calls.hpp"

namespace genkwx::platform {

using windows::calls;

namespace {

HANDLE handle_of(file_handle file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

// Opens `name` to ask about it, following links; directories open too.
std::error_code open_to_query(const std::string& name, HANDLE& h) {
    return calls.create_file(name.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, &h);
}

// The text of a buffer that a call of the "needed size" kind filled: the
// call gives the length written, or, when the buffer was too small, the
// size to ask again with (terminating NUL included).
template <typename Fill>
std::string sized_answer(std::size_t first_size, Fill fill) {
    std::vector<char> buffer(first_size);
    for (int round = 0; round < 4; ++round) {
        DWORD n = 0;
        if (fill(buffer.data(), static_cast<DWORD>(buffer.size()), n)) return std::string();
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.assign(static_cast<std::size_t>(n) + 1, '\0');
    }
    return std::string();
}

// The file's name as the system knows it, in the \\?\ form.
std::string final_name(HANDLE h) {
    return sized_answer(MAX_PATH, [&](char* buffer, DWORD size, DWORD& n) {
        return calls.final_name(h, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, &n);
    });
}

// The file id query answers where the older one fails: on a handle that Wine
// made from a Unix descriptor (a redirection by a Unix shell), which gives
// no volume though.
std::error_code identify(HANDLE h, file_status& status) {
    FILE_ID_INFO id;
    FILE_STANDARD_INFO standard;
    if (!calls.information_ex(h, FileIdInfo, &id, sizeof id) &&
        !calls.information_ex(h, FileStandardInfo, &standard, sizeof standard)) {
        status.kind = standard.Directory ? file_kind::directory : file_kind::regular;
        std::memcpy(&status.identity, id.FileId.Identifier, 8);
        std::memcpy(&status.identity_high, id.FileId.Identifier + 8, 8);
        status.device = id.VolumeSerialNumber;
        status.device_known = id.VolumeSerialNumber != 0;
        status.links = standard.NumberOfLinks;
        status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
        status.identified = true;
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (const std::error_code error = calls.information(h, &info)) return error;
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::directory
                                                                           : file_kind::regular;
    status.device = info.dwVolumeSerialNumber;
    status.device_known = true;
    status.identity = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.links = info.nNumberOfLinks;
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.identified = true;
    return {};
}

std::error_code fill_status(HANDLE h, file_status& status) {
    status = file_status();
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    DWORD type = FILE_TYPE_UNKNOWN;
    if (const std::error_code error = calls.file_type(h, &type)) return error;
    if (type != FILE_TYPE_DISK) {
        // Consoles, pipes and NUL have no identity to compare.
        status.kind = file_kind::other;
        return {};
    }
    // A file, of unknown identity where the system will not say.
    if (identify(h, status)) status.kind = file_kind::regular;
    return {};
}

// A descriptor of the C run-time's for a disk file only.
std::error_code keep_if_disk_file(int fd, file_handle& file) {
    DWORD type = FILE_TYPE_UNKNOWN;
    std::error_code error = calls.file_type(handle_of(fd), &type);
    if (!error && type != FILE_TYPE_DISK) error = std::make_error_code(std::errc::invalid_argument);
    if (error) {
        calls.close(fd);
        return error;
    }
    file = fd;
    return {};
}

}  // namespace

std::error_code status_of(file_handle file, file_status& status) {
    return fill_status(handle_of(file), status);
}

std::error_code status_of(const std::string& name, file_status& status) {
    status = file_status();
    HANDLE h = INVALID_HANDLE_VALUE;
    if (const std::error_code error = open_to_query(name, h)) return error;
    const std::error_code error = fill_status(h, status);
    calls.close_handle(h);
    if (error) status = file_status();
    return error;
}

// Windows offers no way to ask past what a redirector may cache; the
// handle's information as the system gives it.
std::error_code current_status_of(file_handle file, file_status& status) {
    return status_of(file, status);
}

std::error_code current_status_of(const std::string& name, file_status& status) {
    return status_of(name, status);
}

std::string link_target(const std::string& name) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (open_to_query(name, h)) return name;
    std::string target = final_name(h);
    calls.close_handle(h);
    if (target.empty()) return name;
    // Give the ordinary form of the \\?\ answer.
    if (target.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + target.substr(8);
    if (target.compare(0, 4, "\\\\?\\") == 0) return target.substr(4);
    return target;
}

void split_name(const std::string& name, std::string& folder, std::string& last) {
    // The folder part ends at the last separator of either kind, or after a
    // drive's colon ("D:name" lies in D:'s current folder).
    std::size_t cut = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (is_separator(name[i]) || (i == 1 && name[i] == ':')) cut = i + 1;
    }
    folder = name.substr(0, cut);
    last = name.substr(cut);
}

std::string resolved_name(const std::string& /*written*/) {
    // The status line gives the full form of the name as given.
    return std::string();
}

std::error_code open_for_reading(const std::string& name, file_handle& file) {
    // A folder does not open here, so it is no input file.
    int fd = -1;
    const std::error_code error =
        calls.open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, 0, &fd);
    file = error ? no_file : fd;
    return error;
}

std::error_code directory::open(const std::string& folder, directory& made) {
    // Windows' calls take names; the folder is held by its name as given,
    // and must be one.
    made.close();
    if (!folder.empty()) {
        file_status status;
        if (const std::error_code error = platform::status_of(folder, status)) return error;
        if (status.kind != file_kind::directory) {
            return std::make_error_code(std::errc::not_a_directory);
        }
    }
    made.name_ = folder;
    made.held_ = true;
    return {};
}

std::error_code directory::open_within(const std::string& folder, directory& made) const {
    // An absolute name (a drive, a root, a network share) stands alone.
    const bool absolute = !folder.empty() && (folder[0] == '\\' || folder[0] == '/' ||
                                              (folder.size() >= 2 && folder[1] == ':'));
    return open(absolute ? folder : name_ + folder, made);
}

std::error_code directory::read_link(const std::string& /*base_name*/,
                                     std::string& /*target*/) const {
    // Windows' links are followed by the system alone: their targets are
    // rewritten through them.
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code directory::duplicate(directory& copy) const {
    copy.close();
    copy.name_ = name_;
    copy.held_ = held_;
    return {};
}

std::error_code directory::open_subfolder(const std::string& base_name, bool make,
                                       directory& made) const {
    made.close();
    const std::string folder = name_ + base_name;
    // Another run (or worker) may make it first: that is no failure.
    if (make && !::CreateDirectoryA(folder.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_error();
    }
    return open(folder + '\\', made);
}

std::error_code directory::list(std::vector<std::string>& names) const {
    names.clear();
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((name_ + '*').c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const std::error_code error = last_error();
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::error_code() : error;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(search, &found));
    const std::error_code error =
        ::GetLastError() == ERROR_NO_MORE_FILES ? std::error_code() : last_error();
    ::FindClose(search);
    return error;
}

bool separates_names(char c) {
    return is_separator(c);
}

std::size_t root_length(const std::string& name) {
    std::size_t n = 0;
    if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        // \\server\share\ (or \\?\C:\): two names after the separators.
        n = 2;
        for (int part = 0; part < 2; ++part) {
            while (n < name.size() && !is_separator(name[n])) ++n;
            while (n < name.size() && is_separator(name[n])) ++n;
        }
        return n;
    }
    if (name.size() >= 2 && name[1] == ':') n = 2;
    while (n < name.size() && is_separator(name[n])) ++n;
    return n;
}

void directory::close() {
    name_.clear();
    held_ = false;
}

namespace {

// Whether `name` itself is a reparse point (a symbolic link or a junction).
std::error_code is_reparse_point(const std::string& name, bool& reparse) {
    DWORD attributes = 0;
    if (const std::error_code error = calls.attributes(name.c_str(), &attributes)) return error;
    reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return {};
}

}  // namespace

std::error_code directory::status_of(const std::string& base_name, bool follow_links,
                                     file_status& status) const {
    status = file_status();
    const std::string name = name_ + base_name;
    if (!follow_links) {
        // A link's own status: only whether it is there, and a link.
        bool link = false;
        if (const std::error_code error = is_reparse_point(name, link)) return error;
        if (link) {
            status.kind = file_kind::other;
            return {};
        }
    }
    return platform::status_of(name, status);
}

std::error_code directory::open_for_writing(const std::string& base_name, bool follow_links,
                                            file_handle& file) const {
    file = no_file;
    const std::string name = name_ + base_name;
    if (!follow_links) {
        bool link = false;
        if (const std::error_code error = is_reparse_point(name, link)) return error;
        if (link) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    int fd = -1;
    // Read too where the user may: the old content may be copied aside.
    std::error_code error = calls.open(name.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT, 0, &fd);
    if (error == std::errc::permission_denied) {
        error = calls.open(name.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT, 0, &fd);
    }
    if (error) return error;
    return keep_if_disk_file(fd, file);
}

std::error_code directory::open_directly(const std::string& base_name, bool /*follow_links*/,
                                         file_handle& file) const {
    // Never truncating: the name may lead to a regular file by now, which
    // the caller then refuses untouched.
    int fd = -1;
    const std::error_code error = calls.open((name_ + base_name).c_str(),
                                             _O_WRONLY | _O_BINARY | _O_NOINHERIT, 0, &fd);
    file = error ? no_file : fd;
    return error;
}

std::error_code directory::remove(const std::string& base_name) const {
    return calls.remove((name_ + base_name).c_str());
}

std::error_code directory::link(const std::string& /*from*/, const std::string& /*to*/) const {
    // Not asked for here: a replaced output's old file is not kept for
    // undoing on Windows, whose renames refuse a file held open elsewhere.
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code directory::rename(const std::string& from, const std::string& to) const {
    return calls.move((name_ + from).c_str(), (name_ + to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool directory::is_append_only() const {
    return false;
}

bool directory::is_writable() const {
    // Windows says so only by refusing the move, which the caller handles.
    return true;
}

std::string temporary_folder() {
    std::string folder = sized_answer(MAX_PATH + 1, [](char* buffer, DWORD size, DWORD& n) {
        return calls.temporary_path(buffer, size, &n);
    });
    if (!folder.empty() && !is_separator(folder.back())) folder += '\\';
    return folder;
}

std::error_code flush_to_disk(file_handle file) {
    return calls.commit(file);
}

std::error_code seek(file_handle file, std::uint64_t offset) {
    std::int64_t at = 0;
    if (const std::error_code error =
            calls.seek(file, static_cast<std::int64_t>(offset), SEEK_SET, &at)) {
        return error;
    }
    return at == static_cast<std::int64_t>(offset) ? std::error_code()
                                                   : std::make_error_code(std::errc::io_error);
}

std::error_code set_modified(file_handle /*file*/, const file_status& /*status*/) {
    // Nothing reserved that would need cutting back.
    return {};
}

std::error_code set_size(file_handle file, std::uint64_t size) {
    return calls.set_size(file, static_cast<std::int64_t>(size));
}

std::error_code reserve(file_handle /*file*/, std::uint64_t /*size*/) {
    // None that keeps the size: the old content is copied aside instead.
    return std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
}

std::error_code overwrite_needs_room(file_handle /*file*/, bool& needs_room) {
    needs_room = false;
    return std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
}

std::error_code lock_for_writing(file_handle file, const std::function<void()>& waiting) {
    // Windows' locks bind every writer; this one waits for the others.
    std::error_code error = calls.lock(handle_of(file), false);
    if (error == std::error_code(ERROR_LOCK_VIOLATION, std::system_category())) {
        if (waiting) waiting();
        error = calls.lock(handle_of(file), true);
    }
    return no_such_thing(error) ? std::error_code() : error;
}

std::error_code next_data(file_handle /*file*/, std::uint64_t offset, std::uint64_t& start,
                          std::uint64_t& end) {
    // All of it data: holes are read as zeros and copied as such.
    start = offset;
    end = UINT64_MAX;
    return {};
}

std::error_code punch_hole(file_handle /*file*/, std::uint64_t /*offset*/,
                           std::uint64_t /*length*/) {
    return std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
}

std::error_code share_content(file_handle /*from*/, file_handle /*to*/) {
    return std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
}

privileges privileges_of(file_handle /*file*/) {
    // Nothing a write takes away.
    privileges none;
    none.known = true;
    return none;
}

std::error_code restore_privileges(file_handle /*file*/, const privileges& /*saved*/) {
    return {};
}

std::error_code read(file_handle file, char* buffer, std::size_t size, std::size_t& count) {
    const unsigned chunk = size > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
    unsigned n = 0;
    const std::error_code error = calls.read(file, buffer, chunk, &n);
    count = n;
    return error;
}

std::error_code write_all(file_handle file, const char* bytes, std::size_t size) {
    // The descriptor's mode decides the line ends: standard error and the
    // status line stay in text mode, like any Windows program's messages.
    while (size != 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        unsigned n = 0;
        if (const std::error_code error = calls.write(file, bytes, chunk, &n)) return error;
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes += n;
        size -= n;
    }
    return {};
}

std::error_code write_all_at(file_handle file, const char* bytes, std::size_t size,
                             std::uint64_t offset) {
    std::int64_t was = 0;
    if (const std::error_code error = calls.seek(file, 0, SEEK_CUR, &was)) return error;
    std::error_code error = seek(file, offset);
    if (!error) error = write_all(file, bytes, size);
    const std::error_code back = seek(file, static_cast<std::uint64_t>(was));
    return error ? error : back;
}

std::error_code close(file_handle file) {
    return calls.close(file);
}

}  // namespace genkwx::platform
