// POSIX implementation of the tool's platform services. Every system call
// goes through the seam in system_calls.hpp; the extras there are tried
// first and their refusal, by the system or the file system, selects the
// portable way.

#include "platform/tool_services.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

// ---- Process -----------------------------------------------------------

namespace {

// The temporaries to remove on a signal: each one's folder and its name
// there.
struct interrupted_file {
    volatile int folder = -1;
    char* volatile name = nullptr;
};
interrupted_file interrupted_files[temporaries_at_once];
// The pipe put on closed standard descriptors; no file a name may reach.
bool placeholder_made = false;
dev_t placeholder_device = 0;
ino_t placeholder_inode = 0;

// Whether the default action of `signal_number` ends the process. Those
// that the tool ignores itself (SIGPIPE, SIGXFSZ) and those that cannot be
// caught are left out.
bool ends_process(int signal_number) {
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
    case SIGPIPE:
    case SIGXFSZ:
        return false;
    default:
        return true;
    }
}

// One past the highest signal number, real-time signals included where the
// system has them (macOS has none).
int signal_limit() {
#if defined(SIGRTMAX)
    return SIGRTMAX + 1;
#else
    return NSIG;
#endif
}

// Async-signal-safe.
void clean_up() {
    const int saved = errno;
    for (const interrupted_file& file : interrupted_files) {
        char* name = file.name;
        if (name != nullptr) ::unlinkat(file.folder, name, 0);
    }
    errno = saved;
}

extern "C" void remove_and_reraise(int signal_number) {
    const int saved = errno;
    clean_up();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    errno = saved;
}

sigset_t terminating_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s < signal_limit(); ++s) {
        if (ends_process(s)) sigaddset(&set, s);
    }
    return set;
}

}  // namespace

void prepare_process() {
    // A closed standard stream would hand its number to the next file opened,
    // and messages meant for it would land in the user's output. Occupy it
    // with an end of a pipe of the process's own, the wrong way round so that
    // using it fails: unlike /dev/null, nothing else is that file, so a name
    // that reaches it (/dev/stdin, /proc/self/fd/0) can be told from one of
    // a real file. Both ends stay open, so that opening it never waits.
    bool closed[3] = {false, false, false};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closed[fd] = true;
            // Held at once, so that the pipe's ends get higher numbers.
            const int opened = ::open("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    int ends[2];
    if ((closed[0] || closed[1] || closed[2]) && ::pipe(ends) == 0) {
        struct stat st;
        if (::fstat(ends[0], &st) == 0) {
            placeholder_made = true;
            placeholder_device = st.st_dev;
            placeholder_inode = st.st_ino;
        }
        for (int fd = 0; fd <= 2; ++fd) {
            if (closed[fd]) ::dup2(fd == 0 ? ends[1] : ends[0], fd);
        }
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    }
    // Broken pipes and size limits become failed writes that the tool reports,
    // rather than deaths that leave partial files behind.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // Every other signal that would end the process removes the temporary
    // first. A signal the parent ignored stays ignored, and one that already
    // has a handler (a sanitizer's) keeps it.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int s = 1; s < signal_limit(); ++s) {
        if (!ends_process(s)) continue;
        // One call each: set, and put back what was there in the rare case
        // that it was not the default.
        struct sigaction previous;
        if (::sigaction(s, &action, &previous) == 0 && previous.sa_handler != SIG_DFL) {
            ::sigaction(s, &previous, nullptr);
        }
    }
}

void set_binary_standard_output() {}

int remove_on_interrupt(const temporary_file& temp) {
    if (temp.name.empty()) return -1;
    for (int slot = 0; slot < temporaries_at_once; ++slot) {
        if (interrupted_files[slot].name != nullptr) continue;
        char* copy = static_cast<char*>(std::malloc(temp.name.size() + 1));
        if (copy == nullptr) return -1;
        std::memcpy(copy, temp.name.c_str(), temp.name.size() + 1);
        interrupted_files[slot].folder = temp.folder_file;
        interrupted_files[slot].name = copy;
        return slot;
    }
    return -1;
}

namespace {
sigset_t held_signals_previous;
}  // namespace

void hold_interrupts() {
    const sigset_t held = terminating_signals();
    ::sigprocmask(SIG_BLOCK, &held, &held_signals_previous);
}

void release_interrupts() {
    ::sigprocmask(SIG_SETMASK, &held_signals_previous, nullptr);
}

void keep_on_interrupt(int slot) {
    if (slot < 0 || slot >= temporaries_at_once) return;
    char* name = interrupted_files[slot].name;
    interrupted_files[slot].name = nullptr;
    std::free(name);
}

void clean_up_now() {
    const sigset_t held = terminating_signals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &held, &previous);
    clean_up();
    for (int slot = 0; slot < temporaries_at_once; ++slot) keep_on_interrupt(slot);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// ---- Files -------------------------------------------------------------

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

// Answers of a system or file system that lacks a call, rather than a
// failure of the call.
bool unsupported(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
           error == ENOTTY;
}

// A file system's answer that it keeps no such thing. ENOSYS is not one: it
// says the build cannot look, and what cannot be seen cannot be kept by a
// rename, so the file is rewritten in place.
bool file_system_has_none(int error) {
    return error != ENOSYS && unsupported(error);
}

// has_attributes' answer: none, for certain.
bool known_to_have_none(int answer) {
    return answer == 0 || (answer < 0 && file_system_has_none(errno));
}

// Taken from a file by a write to it, and not kept in its mode.
constexpr char capability_attribute[] = "security.capability";

// macOS names the field after the BSDs' old spelling.
#if defined(__APPLE__)
timespec modification_time(const struct stat& st) { return st.st_mtimespec; }
#else
timespec modification_time(const struct stat& st) { return st.st_mtim; }
#endif

bool is_placeholder(const struct stat& st) {
    return placeholder_made && st.st_dev == placeholder_device && st.st_ino == placeholder_inode;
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
    const timespec modified = modification_time(st);
    status.modified_seconds = static_cast<std::int64_t>(modified.tv_sec);
    status.modified_nanoseconds = static_cast<long>(modified.tv_nsec);
    status.modified_known = true;
    status.identified = true;
    status.device_known = true;
}

int open_retrying(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = calls.openat(folder, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int open_retrying(const char* name, int flags, mode_t mode = 0) {
    return open_retrying(AT_FDCWD, name, flags, mode);
}

void close_quietly(file_handle& file) {
    if (file != no_file) {
        const int saved = errno;
        calls.close(file);
        errno = saved;
    }
    file = no_file;
}

std::string folder_or_here(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

int open_folder(const std::string& folder) {
    const std::string name = folder_or_here(folder);
    int fd = open_retrying(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (fd < 0 && errno == EACCES && folder_search_flag != 0) {
        fd = open_retrying(name.c_str(), folder_search_flag | O_DIRECTORY);
    }
    return fd;
}

// An append-only folder keeps every name put in it: a temporary there
// could never be removed again.
bool keeps_entries(int folder) {
    unsigned long flags = 0;
    return posix::append_only_flag != 0 && calls.inode_flags(folder, &flags) == 0 &&
           (flags & posix::append_only_flag) != 0;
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
    return "." + base + suffix;
}

bool start_temporary(const std::string& folder, const std::string& last, temporary_file& temp) {
    temp = temporary_file();
    temp.folder = folder;
    temp.last = last;
    temp.folder_file = open_folder(folder);
    return temp.folder_file >= 0;
}

// Unnamed, and only where it can be given a name later.
bool open_unnamed(temporary_file& temp, mode_t mode) {
    int fd;
    do {
        fd = calls.open_unnamed(temp.folder_file, O_RDWR | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    if (calls.can_link_open_file(fd) != 0) {
        close_quietly(fd);
        return false;
    }
    temp.file = fd;
    return true;
}

bool open_named(temporary_file& temp, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = candidate_name(temp);
        const int fd = open_retrying(temp.folder_file, candidate.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, mode);
        if (fd >= 0) {
            temp.file = fd;
            temp.name = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool status_of(file_handle file, file_status& status) {
    struct stat st;
    status = file_status();
    if (calls.fstat(file, &st) != 0 || is_placeholder(st)) return false;
    fill_status(st, status);
    return true;
}

bool status_of(const std::string& name, file_status& status) {
    struct stat st;
    status = file_status();
    if (calls.fstatat(AT_FDCWD, name.c_str(), &st, 0) != 0 || is_placeholder(st)) return false;
    fill_status(st, status);
    return true;
}

bool is_symbolic_link(const std::string& name) {
    struct stat st;
    return calls.fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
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
    if (calls.fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || is_placeholder(st)) {
        calls.close(fd);
        return no_file;
    }
    return fd;
}

bool can_open_for_reading(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    const bool named = calls.fstat(fd, &st) == 0 && !is_placeholder(st);
    calls.close(fd);
    return named;
}

file_handle open_for_rewriting(const std::string& name) {
    int fd = open_retrying(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == EACCES) fd = open_retrying(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return no_file;
    struct stat st;
    if (calls.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        calls.close(fd);
        return no_file;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

file_handle open_truncating(const std::string& name) {
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
    if (fd < 0) return no_file;
    struct stat st;
    if (calls.fstat(fd, &st) != 0 || is_placeholder(st)) {
        calls.close(fd);
        return no_file;
    }
    return fd;
}

bool create_temporary(const std::string& folder, const std::string& last,
                      temporary_file& temp) {
    if (!start_temporary(folder, last, temp)) return false;
    if (!keeps_entries(temp.folder_file) &&
        (open_unnamed(temp, 0600) || open_named(temp, 0600))) {
        return true;
    }
    close_temporary(temp);
    return false;
}

bool create_unnamed(const std::string& folder, const std::string& last, temporary_file& temp) {
    // The bits a file created under its name would get.
    if (start_temporary(folder, last, temp) && open_unnamed(temp, 0666)) return true;
    close_temporary(temp);
    return false;
}

bool create_named(const std::string& folder, const std::string& last, temporary_file& temp) {
    if (start_temporary(folder, last, temp) && !keeps_entries(temp.folder_file) &&
        open_named(temp, 0666)) {
        return true;
    }
    close_temporary(temp);
    return false;
}

namespace {

// The unnamed temporary's bytes into a named one that takes its place.
bool copy_to_named(temporary_file& temp) {
    struct stat st;
    if (calls.fstat(temp.file, &st) != 0) return false;
    temporary_file named = temp;
    named.file = no_file;
    if (!open_named(named, st.st_mode & 07777)) return false;
    std::vector<char> buffer(64 * 1024);
    bool done = calls.lseek(temp.file, 0, SEEK_SET) == 0;
    while (done) {
        const std::ptrdiff_t n = read(temp.file, buffer.data(), buffer.size());
        if (n <= 0) {
            done = n == 0;
            break;
        }
        done = write_all(named.file, buffer.data(), static_cast<std::size_t>(n));
    }
    if (!done) {
        close_quietly(named.file);
        calls.unlinkat(named.folder_file, named.name.c_str(), 0);
        return false;
    }
    close_quietly(temp.file);
    temp.file = named.file;
    temp.name = named.name;
    return true;
}

}  // namespace

bool name_temporary(temporary_file& temp) {
    if (!temp.name.empty()) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = candidate_name(temp);
        if (calls.link_open_file(temp.file, temp.folder_file, candidate.c_str()) == 0) {
            temp.name = candidate;
            return true;
        }
        if (errno != EEXIST) break;
    }
    // A file system that makes unnamed files but will not link them.
    return copy_to_named(temp);
}

bool reopen_temporary(temporary_file& temp) {
    close_quietly(temp.file);
    if (temp.name.empty()) return false;
    temp.file = open_retrying(temp.folder_file, temp.name.c_str(), O_RDONLY | O_NOCTTY);
    return temp.file >= 0;
}

bool link_temporary(temporary_file& temp) {
    if (!temp.name.empty()) return false;
    if (calls.link_open_file(temp.file, temp.folder_file, temp.last.c_str()) == 0) return true;
    // A file system that makes unnamed files but will not link them.
    if (errno == EEXIST || !copy_to_named(temp)) return false;
    if (move_temporary(temp)) return true;
    const int saved = errno;
    delete_temporary(temp);
    errno = saved;
    return false;
}

bool move_temporary(temporary_file& temp) {
    if (temp.name.empty()) return false;
    const int folder = temp.folder_file;
    // A rename that refuses to replace: one step, nothing left over.
    if (calls.rename_no_replace(folder, temp.name.c_str(), folder, temp.last.c_str()) == 0) {
        temp.name.clear();
        return true;
    }
    if (!unsupported(errno)) return false;
    // A second name, then the first one gone: nothing at `last` is replaced.
    if (calls.linkat(folder, temp.name.c_str(), folder, temp.last.c_str(), 0) == 0) {
        // Where the temporary's own name cannot go, the output is in place
        // all the same.
        calls.unlinkat(folder, temp.name.c_str(), 0);
        temp.name.clear();
        return true;
    }
    // File systems without hard links (FAT, many FUSE ones) answer EPERM.
    if (errno != EPERM && !unsupported(errno)) return false;
    // Neither: the name is checked, then taken by a rename, which leaves
    // the moment between the two in which another file could appear.
    struct stat st;
    if (calls.fstatat(folder, temp.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT) {
        return false;
    }
    if (calls.renameat(folder, temp.name.c_str(), folder, temp.last.c_str()) != 0) return false;
    temp.name.clear();
    return true;
}

bool replace_with_temporary(temporary_file& temp) {
    if (temp.name.empty() ||
        calls.renameat(temp.folder_file, temp.name.c_str(), temp.folder_file,
                       temp.last.c_str()) != 0) {
        return false;
    }
    temp.name.clear();
    return true;
}

bool delete_temporary(temporary_file& temp) {
    if (temp.name.empty()) return true;
    if (calls.unlinkat(temp.folder_file, temp.name.c_str(), 0) != 0) return false;
    temp.name.clear();
    return true;
}

void close_temporary(temporary_file& temp) {
    close_quietly(temp.file);
    close_quietly(temp.folder_file);
}

std::string temporary_folder() {
    // Fixed rather than $TMPDIR: the tool reads no configuration but its
    // command line.
    return "/tmp/";
}

namespace {

using attribute_list = std::vector<std::pair<std::string, std::string>>;

// Every extended attribute of `file` the process can see, sorted by name;
// none where the file system keeps none. False with errno where they cannot
// be read (ENOSYS: the build cannot list them).
bool read_attributes(int file, attribute_list& attributes) {
    attributes.clear();
    std::vector<char> names;
    for (;;) {
        const ssize_t size = calls.list_attributes(file, nullptr, 0);
        if (size < 0) return file_system_has_none(errno);
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) break;
        const ssize_t listed = calls.list_attributes(file, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE) return false;  // grew meanwhile: again
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        std::string value;
        for (;;) {
            const ssize_t size = calls.get_attribute(file, name.c_str(), nullptr, 0);
            if (size < 0) return false;
            value.resize(static_cast<std::size_t>(size));
            const ssize_t got = calls.get_attribute(file, name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                break;
            }
            if (errno != ERANGE) return false;
        }
        attributes.emplace_back(name, value);
    }
    std::sort(attributes.begin(), attributes.end());
    return true;
}

// Whether the two files have the same extended attributes: compared where
// the build can list them, else only where neither has any.
bool same_attributes(int a, int b) {
    attribute_list theirs, ours;
    if (read_attributes(a, theirs) && read_attributes(b, ours)) return theirs == ours;
    if (errno != ENOSYS) return false;
    return known_to_have_none(calls.has_attributes(a)) &&
           known_to_have_none(calls.has_attributes(b));
}

}  // namespace

bool rename_keeps_file(const std::string& target, const file_status& status) {
    if (status.kind != file_kind::regular || status.links != 1) return false;
    // Access lists, security labels and other attributes belong to the file:
    // what the build cannot see, a new file could not be given.
    if (calls.has_attributes_at(target.c_str()) < 0 && !file_system_has_none(errno)) return false;
    std::string folder, last;
    split_name(target, folder, last);
    temporary_file probe;
    if (!start_temporary(folder, last, probe)) return false;
    struct stat dir;
    const bool known = calls.fstat(probe.folder_file, &dir) == 0;
    const bool kept = keeps_entries(probe.folder_file);
    close_temporary(probe);
    if (!known || kept) return false;
    // In a sticky folder only the file's or the folder's owner may replace it.
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && dir.st_uid != me &&
        static_cast<std::uint64_t>(me) != status.owner) {
        return false;
    }
    return ::access(folder_or_here(folder).c_str(), W_OK | X_OK) == 0;
}

bool copy_attributes(file_handle from, file_handle to) {
    attribute_list theirs, ours;
    if (!read_attributes(from, theirs) || !read_attributes(to, ours)) return false;
    bool done = true;
    for (const auto& attribute : ours) {
        const bool wanted = std::any_of(theirs.begin(), theirs.end(), [&](const auto& a) {
            return a.first == attribute.first;
        });
        if (!wanted && calls.remove_attribute(to, attribute.first.c_str()) != 0) done = false;
    }
    for (const auto& attribute : theirs) {
        if (std::find(ours.begin(), ours.end(), attribute) != ours.end()) continue;
        if (calls.set_attribute(to, attribute.first.c_str(), attribute.second.data(),
                                attribute.second.size()) != 0) {
            done = false;
        }
    }
    return done;
}

void copy_owner(file_handle file, file_handle like_file, const file_status& like) {
    // Owner first: changing it clears the set-id bits and capabilities,
    // which the attributes and the mode then give back.
    if (calls.fchown(file, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) != 0) {
        return;
    }
    copy_attributes(like_file, file);
    calls.fchmod(file, static_cast<mode_t>(like.mode & 07777));
}

bool security_matches(file_handle file, const std::string& /*like*/, file_handle like_file,
                      const file_status& status) {
    file_status made;
    if (!status_of(file, made) || made.owner != status.owner || made.group != status.group ||
        made.mode != status.mode) {
        return false;
    }
    // Attributes the new file lacks, or got from its folder (a default
    // access list), would be a change.
    if (!same_attributes(like_file, file)) return false;
    // Inode flags: the original's would be lost, the folder's inherited.
    unsigned long theirs = 0;
    unsigned long ours = 0;
    const bool theirs_known = calls.inode_flags(like_file, &theirs) == 0;
    if (!theirs_known && !file_system_has_none(errno)) return false;
    const bool ours_known = calls.inode_flags(file, &ours) == 0;
    if (!ours_known && !file_system_has_none(errno)) return false;
    return theirs == ours;
}

privileges privileges_of(file_handle file) {
    privileges saved;
    struct stat st;
    if (calls.fstat(file, &st) != 0) return saved;
    saved.mode = static_cast<unsigned>(st.st_mode & 07777);
    saved.known = true;
    // Only the capability: the kernel takes it on a write, and leaves the
    // other attributes.
    attribute_list attributes;
    if (read_attributes(file, attributes)) {
        for (const auto& attribute : attributes) {
            if (attribute.first == capability_attribute) saved.capability = attribute.second;
        }
    }
    return saved;
}

bool restore_privileges(file_handle file, const privileges& saved) {
    struct stat st;
    if (!saved.known || calls.fstat(file, &st) != 0) return false;
    bool done = true;
    if (!saved.capability.empty()) {
        done = calls.set_attribute(file, capability_attribute, saved.capability.data(),
                                   saved.capability.size()) == 0;
    }
    if ((st.st_mode & 07777) != saved.mode) {
        done = calls.fchmod(file, static_cast<mode_t>(saved.mode)) == 0 && done;
    }
    return done;
}

bool lock_for_writing(file_handle file) {
    int result;
    do {
        result = calls.lock(file);
    } while (result != 0 && errno == EINTR);
    // A file system without locks (some FUSE and network ones) serialises
    // nothing; the rewrite goes on as before.
    return result == 0 || unsupported(errno) || errno == ENOLCK;
}

bool copy_content(file_handle from, file_handle to, std::uint64_t size) {
    if (calls.clone_file(from, to) == 0) return true;
    if (calls.lseek(from, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::ptrdiff_t n = read(from, buffer.data(), buffer.size());
        if (n <= 0) return false;
        if (!write_all_at(to, buffer.data(), static_cast<std::size_t>(n), copied)) return false;
        copied += static_cast<std::uint64_t>(n);
    }
    return copied == size;
}

bool flush_to_disk(file_handle file) {
    if (calls.fsync(file) == 0) return true;
    return unsupported(errno) || errno == EROFS;
}

bool seek(file_handle file, std::uint64_t offset) {
    return calls.lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool set_size(file_handle file, std::uint64_t size) {
    int result;
    do {
        result = calls.ftruncate(file, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

reservation reserve(file_handle file, std::uint64_t size) {
    // Where overwriting takes new blocks (copy-on-write, compression) or the
    // build cannot tell, a reservation would promise nothing.
    if (calls.overwrites_in_place(file) != 1) return reservation::not_possible;
    if (size == 0) return reservation::made;
    int result;
    do {
        result = calls.reserve(file, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) return reservation::made;
    // Only a lack of room is an answer; anything else means the file system
    // cannot say.
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return reservation::no_room;
    return reservation::not_possible;
}

std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = calls.read(file, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

namespace {

// Puts all of `bytes` through `put`, a write that may take fewer: again after
// an interruption, and a write that takes nothing is a failure.
template <typename Put>
bool put_every_byte(const char* bytes, std::size_t size, Put put) {
    std::uint64_t done = 0;
    while (size != 0) {
        const ssize_t n = put(bytes, size, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool write_all(file_handle file, const char* bytes, std::size_t size) {
    return put_every_byte(bytes, size, [file](const char* b, std::size_t n, std::uint64_t) {
        return calls.write(file, b, n);
    });
}

bool write_all_at(file_handle file, const char* bytes, std::size_t size, std::uint64_t offset) {
    return put_every_byte(bytes, size, [file, offset](const char* b, std::size_t n, std::uint64_t done) {
        return calls.pwrite(file, b, n, static_cast<off_t>(offset + done));
    });
}

bool close(file_handle file) {
    // Linux releases the descriptor even when close is interrupted.
    return calls.close(file) == 0 || errno == EINTR;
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
