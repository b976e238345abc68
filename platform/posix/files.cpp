// POSIX files. Every system call goes through the seam in system_calls.hpp;
// the extras there are tried first, and their refusal, by the system or the
// file system, selects the portable way.

#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

namespace {

std::error_code done_or_last_error(bool done) {
    return done ? std::error_code() : last_error();
}

void fill_status(const struct stat& st, file_status& status) {
    if (S_ISREG(st.st_mode)) {
        status.kind = file_kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        status.kind = file_kind::directory;
    } else if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        status.kind = file_kind::device;
        status.device_number = static_cast<std::uint64_t>(st.st_rdev);
        status.block_device = S_ISBLK(st.st_mode);
    } else {
        status.kind = file_kind::other;
    }
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.identity = static_cast<std::uint64_t>(st.st_ino);
    status.mode = static_cast<unsigned>(st.st_mode & 07777);
    status.owner = static_cast<std::uint64_t>(st.st_uid);
    status.group = static_cast<std::uint64_t>(st.st_gid);
    status.links = static_cast<std::uint64_t>(st.st_nlink);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.identified = true;
    status.device_known = true;
}

// Opens `name`, checks what it opened with `accept`, and closes it again
// when that says no (with `refusal` as the answer).
template <typename Accept>
std::error_code open_checked(const std::string& name, int flags, mode_t mode, file_handle& file,
                             Accept accept, std::errc refusal) {
    file = no_file;
    const int fd = posix::open_retrying(AT_FDCWD, name.c_str(), flags, mode);
    if (fd < 0) return last_error();
    struct stat st;
    if (calls.fstat(fd, &st) != 0) {
        const std::error_code error = last_error();
        calls.close(fd);
        return error;
    }
    if (!accept(st)) {
        calls.close(fd);
        return std::make_error_code(refusal);
    }
    file = fd;
    return {};
}

}  // namespace

std::error_code status_of(file_handle file, file_status& status) {
    struct stat st;
    status = file_status();
    if (calls.fstat(file, &st) != 0) return last_error();
    fill_status(st, status);
    return {};
}

std::error_code status_of(const std::string& name, file_status& status) {
    struct stat st;
    status = file_status();
    if (calls.fstatat(AT_FDCWD, name.c_str(), &st, 0) != 0) return last_error();
    fill_status(st, status);
    return {};
}

bool is_symbolic_link(const std::string& name) {
    struct stat st;
    return calls.fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

std::string link_target(const std::string& name) {
    char* resolved = calls.realpath(name.c_str(), nullptr);
    if (resolved == nullptr) return name;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

void split_name(const std::string& name, std::string& folder, std::string& last) {
    const std::size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    last = slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string resolved_name(const std::string& written) {
    // The last name as it is, a backslash being part of it.
    std::string folder, last;
    split_name(written, folder, last);
    char* resolved = calls.realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string name(resolved);
    std::free(resolved);
    if (name.back() != '/') name += '/';
    return name + last;
}

std::error_code open_for_reading(const std::string& name, file_handle& file) {
    // A directory opens here but fails every read: it is no input file.
    return open_checked(
        name, O_RDONLY, 0, file, [](const struct stat& st) { return !S_ISDIR(st.st_mode); },
        std::errc::is_a_directory);
}

std::error_code open_for_writing(const std::string& name, file_handle& file) {
    // Without blocking on a FIFO that has no reader; only a regular file is
    // kept, and then it blocks as usual.
    const std::error_code error = open_checked(
        name, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0, file,
        [](const struct stat& st) { return S_ISREG(st.st_mode); }, std::errc::invalid_argument);
    if (!error) calls.fcntl(file, F_SETFL, 0);
    return error;
}

std::error_code open_truncating(const std::string& name, file_handle& file) {
    file = posix::open_retrying(AT_FDCWD, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY,
                                0666);
    if (file >= 0) return {};
    file = no_file;
    return last_error();
}

std::string temporary_folder() {
    // Fixed rather than $TMPDIR: the tool reads no configuration but its
    // command line.
    return "/tmp/";
}

std::error_code flush_to_disk(file_handle file) {
    if (calls.fsync(file) == 0) return {};
    const std::error_code error = last_error();
    if (no_such_thing(error) || error == std::errc::read_only_file_system) return {};
    return error;
}

std::error_code seek(file_handle file, std::uint64_t offset) {
    const off_t at = calls.lseek(file, static_cast<off_t>(offset), SEEK_SET);
    if (at == static_cast<off_t>(offset)) return {};
    return at < 0 ? last_error() : std::make_error_code(std::errc::io_error);
}

std::error_code set_size(file_handle file, std::uint64_t size) {
    int result;
    do {
        result = calls.ftruncate(file, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return done_or_last_error(result == 0);
}

std::error_code reserve(file_handle file, std::uint64_t size) {
    if (size == 0) return {};
    int result;
    do {
        result = calls.reserve(file, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return done_or_last_error(result == 0);
}

std::error_code read(file_handle file, char* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    for (;;) {
        const ssize_t n = calls.read(file, buffer, size);
        if (n >= 0) {
            count = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) return last_error();
    }
}

namespace {

// Puts all of `bytes` through `put`, a write that may take fewer: again after
// an interruption, and a write that takes nothing is a failure.
template <typename Put>
std::error_code put_every_byte(const char* bytes, std::size_t size, Put put) {
    std::uint64_t done = 0;
    while (size != 0) {
        const ssize_t n = put(bytes, size, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes += n;
        size -= static_cast<std::size_t>(n);
        done += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace

std::error_code write_all(file_handle file, const char* bytes, std::size_t size) {
    return put_every_byte(bytes, size, [file](const char* b, std::size_t n, std::uint64_t) {
        return calls.write(file, b, n);
    });
}

std::error_code write_all_at(file_handle file, const char* bytes, std::size_t size,
                             std::uint64_t offset) {
    return put_every_byte(bytes, size, [file, offset](const char* b, std::size_t n, std::uint64_t done) {
        return calls.pwrite(file, b, n, static_cast<off_t>(offset + done));
    });
}

std::error_code close(file_handle file) {
    // Linux releases the descriptor even when close is interrupted.
    if (calls.close(file) == 0 || errno == EINTR) return {};
    return last_error();
}

}  // namespace genkwx::platform
