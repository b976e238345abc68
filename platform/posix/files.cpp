// POSIX files. Every system call goes through the seam in system_calls.hpp;
// the extras there are tried first, and their refusal, by the system or the
// file system, selects the portable way.

#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.hpp"
#include "platform/posix/attributes.hpp"
#include "platform/posix/placeholder.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

namespace {

std::error_code done_or_last_error(bool done) {
    return done ? std::error_code() : last_error();
}

// macOS names the field after the BSDs' old spelling.
#if defined(__APPLE__)
timespec modification_time(const struct stat& st) { return st.st_mtimespec; }
timespec change_time(const struct stat& st) { return st.st_ctimespec; }
#else
timespec modification_time(const struct stat& st) { return st.st_mtim; }
timespec change_time(const struct stat& st) { return st.st_ctim; }
#endif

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
    const timespec modified = modification_time(st);
    status.modified_seconds = static_cast<std::int64_t>(modified.tv_sec);
    status.modified_nanoseconds = static_cast<long>(modified.tv_nsec);
    status.modified_known = true;
    const timespec changed = change_time(st);
    status.changed_seconds = static_cast<std::int64_t>(changed.tv_sec);
    status.changed_nanoseconds = static_cast<long>(changed.tv_nsec);
    status.changed_known = true;
    status.identified = true;
    status.device_known = true;
}

// A status as the tool sees it: the placeholder on a closed standard stream
// is no file.
std::error_code status_from(const struct stat& st, file_status& status) {
    if (posix::is_placeholder(st)) return std::make_error_code(std::errc::bad_file_descriptor);
    fill_status(st, status);
    return {};
}

// Opens `name`, checks what it opened with `accept`, and closes it again
// when that says no (with `refusal` as the answer).
template <typename Accept>
std::error_code open_checked(int folder, const std::string& name, int flags, mode_t mode,
                             file_handle& file, Accept accept, std::errc refusal) {
    file = no_file;
    const int fd = posix::open_retrying(folder, name.c_str(), flags, mode);
    if (fd < 0) return last_error();
    struct stat st;
    if (calls.fstat(fd, &st) != 0) {
        const std::error_code error = last_error();
        calls.close(fd);
        return error;
    }
    if (posix::is_placeholder(st)) {
        calls.close(fd);
        return std::make_error_code(std::errc::bad_file_descriptor);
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
    return status_from(st, status);
}

std::error_code status_of(const std::string& name, file_status& status) {
    struct stat st;
    status = file_status();
    if (calls.fstatat(AT_FDCWD, name.c_str(), &st, 0) != 0) return last_error();
    return status_from(st, status);
}

namespace {

// Whether the call that asks past the cache answered that nothing has the
// name, which the ordinary status would only repeat; any other failure may
// be a refusal of the call itself.
bool none_afresh() {
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

// Any refusal of the call that asks past the cache (not built, an older
// kernel, a sandbox's filter) leaves the ordinary status.
std::error_code current_status_of(file_handle file, file_status& status) {
    struct stat st;
    status = file_status();
    if (calls.status_afresh(file, nullptr, &st) != 0) return status_of(file, status);
    return status_from(st, status);
}

std::error_code current_status_of(const std::string& name, file_status& status) {
    struct stat st;
    status = file_status();
    if (calls.status_afresh(AT_FDCWD, name.c_str(), &st) != 0) {
        if (none_afresh()) return last_error();
        return status_of(name, status);
    }
    return status_from(st, status);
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

namespace {

// A folder that lets the process in but not read it can still be held
// open for the calls relative to it.
#if defined(O_PATH)
constexpr int folder_search_flag = O_PATH;
#elif defined(O_SEARCH)
constexpr int folder_search_flag = O_SEARCH;
#else
constexpr int folder_search_flag = 0;
#endif

int open_folder(int at, const std::string& folder) {
    const char* name = folder.empty() ? "." : folder.c_str();
    int fd = posix::open_retrying(at, name, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (fd < 0 && errno == EACCES && folder_search_flag != 0) {
        fd = posix::open_retrying(at, name, folder_search_flag | O_DIRECTORY);
    }
    return fd;
}

}  // namespace

std::error_code directory::open(const std::string& folder, directory& made) {
    made.close();
    const int fd = open_folder(AT_FDCWD, folder);
    if (fd < 0) return last_error();
    made.handle_ = fd;
    made.name_ = folder;
    made.held_ = true;
    return {};
}

std::error_code directory::open_within(const std::string& folder, directory& made) const {
    made.close();
    const int fd = open_folder(handle_, folder);
    if (fd < 0) return last_error();
    made.handle_ = fd;
    // Its name for a person to read: the system goes by the handle.
    made.name_ = !folder.empty() && folder[0] == '/' ? folder : name_ + folder;
    made.held_ = true;
    return {};
}

std::error_code directory::read_link(const std::string& base_name, std::string& target) const {
    // Grown until the text fits; a link's text is bounded by the system.
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = calls.readlinkat(handle_, base_name.c_str(), &text[0], text.size());
        if (n < 0) return last_error();
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            target = std::move(text);
            return {};
        }
        if (text.size() >= 1u << 20) return std::make_error_code(std::errc::filename_too_long);
        text.resize(text.size() * 2);
    }
}

std::error_code directory::duplicate(directory& copy) const {
    copy.close();
    const int fd = calls.fcntl(handle_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return last_error();
    copy.handle_ = fd;
    copy.name_ = name_;
    copy.held_ = true;
    return {};
}

std::error_code directory::open_subfolder(const std::string& base_name, bool make,
                                       directory& made) const {
    made.close();
    // Another run (or worker) may make it first: that is no failure.
    if (make && ::mkdirat(handle_, base_name.c_str(), 0777) != 0 && errno != EEXIST) {
        return last_error();
    }
    int fd = posix::open_retrying(handle_, base_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY, 0);
    if (fd < 0 && errno == EACCES && folder_search_flag != 0) {
        fd = posix::open_retrying(handle_, base_name.c_str(), folder_search_flag | O_DIRECTORY, 0);
    }
    if (fd < 0) return last_error();
    made.handle_ = fd;
    made.name_ = name_ + base_name + '/';
    made.held_ = true;
    return {};
}

std::error_code directory::list(std::vector<std::string>& names) const {
    names.clear();
    const int fd = posix::open_retrying(handle_, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY, 0);
    if (fd < 0) return last_error();
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
        const std::error_code error = last_error();
        calls.close(fd);
        return error;
    }
    errno = 0;
    while (const struct dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const std::error_code error = done_or_last_error(errno == 0);
    ::closedir(entries);
    return error;
}

bool separates_names(char c) {
    return c == '/';
}

std::size_t root_length(const std::string& name) {
    std::size_t n = 0;
    while (n < name.size() && name[n] == '/') ++n;
    return n;
}

void directory::close() {
    if (handle_ != no_file) {
        const int saved = errno;
        calls.close(handle_);
        errno = saved;
    }
    handle_ = no_file;
    held_ = false;
}

std::error_code directory::status_of(const std::string& base_name, bool follow_links,
                                     file_status& status) const {
    struct stat st;
    status = file_status();
    // What a link leads to is asked past the attributes FUSE caches, as the
    // input is, so that the two compare alike; anything that refuses that
    // call gets the ordinary status.
    if (follow_links && calls.status_afresh(handle_, base_name.c_str(), &st) == 0) {
        return status_from(st, status);
    }
    if (follow_links && none_afresh()) return last_error();
    if (calls.fstatat(handle_, base_name.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) !=
        0) {
        return last_error();
    }
    return status_from(st, status);
}

std::error_code directory::open_for_writing(const std::string& base_name, bool follow_links,
                                            file_handle& file) const {
    // Without blocking on a FIFO that has no reader; only a regular file is
    // kept, and then it blocks as usual. Read too where the user may: the
    // old content may have to be copied aside.
    // Its own name opened as `>` would (O_CREAT), so that the kernel's
    // protections of other users' files in shared folders apply; a name
    // gone meanwhile makes an empty file no one may use (mode 0), which the
    // caller finds not to be what it looked up.
    const auto regular = [](const struct stat& st) { return S_ISREG(st.st_mode); };
    const int own = follow_links ? 0 : O_NOFOLLOW | O_CREAT;
    std::error_code error = open_checked(handle_, base_name, O_RDWR | O_NONBLOCK | O_NOCTTY | own,
                                         0, file, regular, std::errc::invalid_argument);
    if (error == std::errc::permission_denied) {
        error = open_checked(handle_, base_name, O_WRONLY | O_NONBLOCK | O_NOCTTY | own, 0, file,
                             regular, std::errc::invalid_argument);
    }
    // FreeBSD answers a link met with O_NOFOLLOW with EMLINK.
    if (!follow_links && error == std::errc::too_many_links) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    if (!error) calls.fcntl(file, F_SETFL, 0);
    return error;
}

std::error_code directory::open_directly(const std::string& base_name, bool follow_links,
                                         file_handle& file) const {
    // As `>` would, but never truncating: the name may lead to a regular
    // file by now, which the caller then refuses untouched. Through a link,
    // nothing is made: a name gone meanwhile would be made at the link's
    // target, out of the caller's reach.
    const int own = follow_links ? 0 : O_NOFOLLOW | O_CREAT;
    std::error_code error = open_checked(
        handle_, base_name, O_WRONLY | O_NOCTTY | own, 0, file,
        [](const struct stat&) { return true; }, std::errc::invalid_argument);
    if (!follow_links && error == std::errc::too_many_links) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    return error;
}

std::error_code directory::remove(const std::string& base_name) const {
    return done_or_last_error(calls.unlinkat(handle_, base_name.c_str(), 0) == 0);
}

std::error_code directory::link(const std::string& from, const std::string& to) const {
    return done_or_last_error(
        calls.linkat(handle_, from.c_str(), handle_, to.c_str(), 0) == 0);
}

std::error_code directory::rename(const std::string& from, const std::string& to) const {
    return done_or_last_error(
        calls.renameat(handle_, from.c_str(), handle_, to.c_str()) == 0);
}

bool directory::is_append_only() const {
    unsigned long flags = 0;
    return posix::append_only_flag != 0 && calls.inode_flags(handle_, &flags) == 0 &&
           (flags & posix::append_only_flag) != 0;
}

bool directory::is_writable() const {
    // The folder's own name may be gone or be another folder by now: asked
    // through the handle.
    return calls.faccessat(handle_, ".", W_OK | X_OK, 0) == 0;
}

std::error_code open_for_reading(const std::string& name, file_handle& file) {
    // A directory opens here but fails every read: it is no input file.
    return open_checked(
        AT_FDCWD, name, O_RDONLY, 0, file, [](const struct stat& st) { return !S_ISDIR(st.st_mode); },
        std::errc::is_a_directory);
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

std::error_code set_modified(file_handle file, const file_status& status) {
    if (!status.modified_known) return {};
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(status.modified_seconds);
    times[1].tv_nsec = status.modified_nanoseconds;
    return done_or_last_error(calls.futimens(file, times) == 0);
}

std::error_code set_size(file_handle file, std::uint64_t size) {
    return done_or_last_error(
        posix::retrying([&] { return calls.ftruncate(file, static_cast<off_t>(size)); }) == 0);
}

std::error_code reserve(file_handle file, std::uint64_t size) {
    // Where overwriting takes new blocks (copy-on-write, compression) or the
    // build cannot tell, a reservation would promise nothing.
    const int in_place = calls.overwrites_in_place(file);
    if (in_place < 0) return last_error();
    if (in_place == 0) return std::make_error_code(std::errc::operation_not_supported);
    if (size == 0) return {};
    return done_or_last_error(
        posix::retrying([&] { return calls.reserve(file, static_cast<off_t>(size)); }) == 0);
}

std::error_code overwrite_needs_room(file_handle file, bool& needs_room) {
    const int in_place = calls.overwrites_in_place(file);
    if (in_place < 0) return last_error();
    needs_room = in_place == 0;
    return {};
}

std::error_code lock_for_writing(file_handle file, const std::function<void()>& waiting) {
    if (posix::retrying([&] { return calls.lock(file, 0); }) == 0) return {};
    if (errno == EAGAIN || errno == EACCES) {
        if (waiting) waiting();
        if (posix::retrying([&] { return calls.lock(file, 1); }) == 0) return {};
    }
    // A file system without locks (some FUSE and network ones) serialises
    // nothing; the rewrite goes on as it would have.
    const std::error_code error = last_error();
    return no_such_thing(error) || error == std::errc::no_lock_available ? std::error_code()
                                                                         : error;
}

std::error_code next_data(file_handle file, std::uint64_t offset, std::uint64_t& start,
                          std::uint64_t& end) {
    start = offset;
    end = UINT64_MAX;
    if (posix::seek_data < 0) return {};
    const off_t data = calls.lseek(file, static_cast<off_t>(offset), posix::seek_data);
    if (data < 0) {
        // Past the last data: the rest is a hole, up to the end.
        if (errno == ENXIO) {
            struct stat st;
            if (calls.fstat(file, &st) != 0) return last_error();
            start = end = static_cast<std::uint64_t>(st.st_size);
            return {};
        }
        // A file system that cannot tell.
        const std::error_code error = last_error();
        return error == std::errc::invalid_argument || no_such_thing(error) ? std::error_code()
                                                                           : error;
    }
    const off_t hole = calls.lseek(file, data, posix::seek_hole);
    if (hole < 0) return last_error();
    start = static_cast<std::uint64_t>(data);
    end = static_cast<std::uint64_t>(hole);
    return {};
}

std::error_code punch_hole(file_handle file, std::uint64_t offset, std::uint64_t length) {
    return done_or_last_error(calls.punch_hole(file, static_cast<off_t>(offset),
                                               static_cast<off_t>(length)) == 0);
}

std::error_code share_content(file_handle from, file_handle to) {
    return done_or_last_error(calls.clone_file(from, to) == 0);
}

privileges privileges_of(file_handle file) {
    privileges saved;
    struct stat st;
    if (calls.fstat(file, &st) != 0) return saved;
    saved.mode = static_cast<unsigned>(st.st_mode & 07777);
    saved.known = true;
    // Only the capability: the kernel takes it on a write, and leaves the
    // other attributes.
    posix::attribute_list attributes;
    if (!posix::read_attributes(file, attributes)) {
        for (const auto& attribute : attributes) {
            if (attribute.first == posix::capability_attribute) saved.capability = attribute.second;
        }
    }
    return saved;
}

std::error_code restore_privileges(file_handle file, const privileges& saved) {
    struct stat st;
    if (!saved.known) return std::make_error_code(std::errc::invalid_argument);
    if (calls.fstat(file, &st) != 0) return last_error();
    std::error_code error;
    if (!saved.capability.empty() &&
        calls.set_attribute(file, posix::capability_attribute, saved.capability.data(),
                            saved.capability.size()) != 0) {
        error = last_error();
    }
    if ((st.st_mode & 07777) != saved.mode &&
        calls.fchmod(file, static_cast<mode_t>(saved.mode)) != 0) {
        error = last_error();
    }
    return error;
}

std::error_code read(file_handle file, char* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    const ssize_t n = posix::retrying([&] { return calls.read(file, buffer, size); });
    if (n < 0) return last_error();
    count = static_cast<std::size_t>(n);
    return {};
}

namespace {

// Puts all of `bytes` through `put`, a write that may take fewer: again after
// an interruption, and a write that takes nothing is a failure.
template <typename Put>
std::error_code put_every_byte(const char* bytes, std::size_t size, Put put) {
    std::uint64_t done = 0;
    while (size != 0) {
        const ssize_t n = posix::retrying([&] { return put(bytes, size, done); });
        if (n < 0) return last_error();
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
