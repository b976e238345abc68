// POSIX implementation of the tool's platform services.

#include "platform/tool_services.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace genkwx::platform {

// ---- Process -----------------------------------------------------------

namespace {

char* volatile interrupted_file = nullptr;

extern "C" void remove_and_reraise(int signal_number) {
    char* name = interrupted_file;
    if (name != nullptr) ::unlink(name);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void prepare_process() {
    // A closed standard stream would hand its number to the next file opened,
    // and messages meant for it would land in the user's output. Occupy it
    // with /dev/null opened the wrong way round, so that using it fails.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    // Broken pipes and size limits become failed writes that the tool reports,
    // rather than deaths that leave partial files behind.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_and_reraise;
        sigemptyset(&action.sa_mask);
        struct sigaction previous;
        // A signal ignored by the parent stays ignored.
        if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

void set_binary_standard_output() {}

void remove_on_interrupt(const std::string& name) {
    keep_on_interrupt();
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    interrupted_file = copy;
}

namespace {
sigset_t held_signals_previous;
}  // namespace

void hold_interrupts() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &held_signals_previous);
}

void release_interrupts() {
    ::sigprocmask(SIG_SETMASK, &held_signals_previous, nullptr);
}

void keep_on_interrupt() {
    char* name = interrupted_file;
    interrupted_file = nullptr;
    std::free(name);
}

// ---- Files -------------------------------------------------------------

namespace {

void fill_status(const struct stat& st, file_status& status) {
    if (S_ISREG(st.st_mode)) {
        status.kind = file_kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        status.kind = file_kind::directory;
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

int open_retrying(const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string folder_or_here(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

// A name for a temporary beside `last` that no one has used yet, most
// likely: the process and a counter make it unique among this process's
// tries, the clock among other processes'.
std::string candidate_name(const temporary_file& temp) {
    static unsigned counter = 0;
    std::string base = temp.last;
    if (base.size() > 64) base.resize(64);  // room for the suffix within NAME_MAX
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long stamp = static_cast<unsigned long>(now.tv_nsec) ^
                                (static_cast<unsigned long>(++counter) * 2654435761ul);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".genkwx-%lx-%lx", static_cast<unsigned long>(::getpid()),
                  stamp & 0xffffffful);
    return temp.folder + "." + base + suffix;
}

// The name under which the system reaches an unnamed file by its descriptor.
std::string descriptor_name(file_handle file) {
    return "/proc/self/fd/" + std::to_string(file);
}

}  // namespace

bool status_of(file_handle file, file_status& status) {
    struct stat st;
    status = file_status();
    if (::fstat(file, &st) != 0) return false;
    fill_status(st, status);
    return true;
}

bool status_of(const std::string& name, file_status& status) {
    struct stat st;
    status = file_status();
    if (::stat(name.c_str(), &st) != 0) return false;
    fill_status(st, status);
    return true;
}

bool is_symbolic_link(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string link_target(const std::string& name) {
    char* resolved = ::realpath(name.c_str(), nullptr);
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

file_handle open_for_reading(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_RDONLY);
    if (fd < 0) return no_file;
    struct stat st;
    // A directory opens here but fails every read: it is no input file.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return no_file;
    }
    return fd;
}

bool can_open_for_reading(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

file_handle open_for_writing(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return no_file;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return no_file;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

file_handle create_new(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    return fd < 0 ? no_file : fd;
}

file_handle open_truncating(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
    return fd < 0 ? no_file : fd;
}

namespace {

bool open_unnamed(const std::string& folder, const std::string& last, mode_t mode,
                  temporary_file& temp) {
    temp = temporary_file();
    temp.folder = folder;
    temp.last = last;
    const int fd = open_retrying(folder_or_here(folder).c_str(), O_TMPFILE | O_RDWR, mode);
    if (fd < 0) return false;
    // It gets its name through /proc, so without /proc it is no use.
    if (::access(descriptor_name(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return false;
    }
    temp.file = fd;
    return true;
}

}  // namespace

bool create_unnamed(const std::string& folder, const std::string& last, temporary_file& temp) {
    // The bits a file created under its name would get.
    return open_unnamed(folder, last, 0666, temp);
}

bool create_temporary(const std::string& folder, const std::string& last,
                      temporary_file& temp) {
    if (open_unnamed(folder, last, 0600, temp)) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = candidate_name(temp);
        const int fd = open_retrying(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, 0600);
        if (fd >= 0) {
            temp.file = fd;
            temp.name = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool name_temporary(temporary_file& temp) {
    if (!temp.name.empty()) return true;
    const std::string from = descriptor_name(temp.file);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = candidate_name(temp);
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp.name = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool link_temporary(temporary_file& temp, const std::string& name) {
    if (!temp.name.empty()) return false;
    return ::linkat(AT_FDCWD, descriptor_name(temp.file).c_str(), AT_FDCWD, name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0;
}

std::string temporary_folder() {
    // Fixed rather than $TMPDIR: the tool reads no configuration but its
    // command line.
    return "/tmp/";
}

bool rename_keeps_file(const std::string& target, const file_status& status) {
    if (status.kind != file_kind::regular || status.links != 1) return false;
    // Access lists, security labels and other attributes belong to the file;
    // a new one would not have them.
    if (::listxattr(target.c_str(), nullptr, 0) > 0) return false;
    std::string folder, last;
    split_name(target, folder, last);
    struct stat dir;
    if (::stat(folder_or_here(folder).c_str(), &dir) != 0) return false;
    // In a sticky folder only the file's or the folder's owner may replace it.
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && dir.st_uid != me &&
        static_cast<std::uint64_t>(me) != status.owner) {
        return false;
    }
    return ::access(folder_or_here(folder).c_str(), W_OK | X_OK) == 0;
}

void copy_owner(file_handle file, const file_status& like) {
    // Owner first: changing it may clear the set-id bits set after it.
    if (::fchown(file, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) != 0) return;
    ::fchmod(file, static_cast<mode_t>(like.mode & 07777));
}

bool security_matches(file_handle file, const std::string& /*like*/, const file_status& status) {
    file_status made;
    return status_of(file, made) && made.owner == status.owner && made.group == status.group &&
           made.mode == status.mode;
}

bool replace_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool flush_to_disk(file_handle file) {
    return ::fsync(file) == 0;
}

bool rewind(file_handle file) {
    return ::lseek(file, 0, SEEK_SET) == 0;
}

bool set_size(file_handle file, std::uint64_t size) {
    int result;
    do {
        result = ::ftruncate(file, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool reserve(file_handle file, std::uint64_t size) {
    if (size == 0) return true;
    if (::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    // Only a lack of room is an answer; a file system that cannot say is
    // written and checked as it goes.
    return errno != ENOSPC && errno != EFBIG && errno != EDQUOT;
}

std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(file, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool write_all(file_handle file, const char* bytes, std::size_t size) {
    while (size != 0) {
        const ssize_t n = ::write(file, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool close(file_handle file) {
    // Linux releases the descriptor even when close is interrupted.
    return ::close(file) == 0 || errno == EINTR;
}

std::string status_name(const std::string& given, const std::string& written) {
    // The folder as the system resolved it, links and ".." followed as it
    // followed them; the last name as it is, a backslash being part of it.
    std::string folder, last;
    split_name(written, folder, last);
    char* resolved = ::realpath(folder_or_here(folder).c_str(), nullptr);
    if (resolved == nullptr) return full_path(given);
    std::string name(resolved);
    std::free(resolved);
    if (name.back() != '/') name += '/';
    return name + last;
}

}  // namespace genkwx::platform
