// POSIX implementation of the tool's platform services.

#include "platform/tool_services.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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
}

int open_retrying(const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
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

bool can_open_for_writing(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

file_handle create_new(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    return fd < 0 ? no_file : fd;
}

file_handle open_truncating(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
    return fd < 0 ? no_file : fd;
}

file_handle create_temporary_beside(const std::string& beside, unsigned mode,
                                    std::string& temp_name) {
    const std::size_t slash = beside.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : beside.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? beside : beside.substr(slash + 1);
    if (base.size() > 64) base.resize(64);  // room for the suffix within NAME_MAX
    std::string pattern = folder + "." + base + ".genkwx-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) return no_file;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    temp_name.assign(buffer.data());
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
        ::close(fd);
        ::unlink(temp_name.c_str());
        return no_file;
    }
    return fd;
}

void copy_owner(file_handle file, const file_status& like) {
    // Only root or the owner can do this, and only partly; the bits matter
    // more, and those were set when the file was made.
    if (::fchown(file, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) == 0) {
        ::fchmod(file, static_cast<mode_t>(like.mode & 07777));
    }
}

bool replace_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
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

}  // namespace genkwx::platform
