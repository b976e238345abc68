// POSIX temporaries: unnamed (O_TMPFILE) where the file system makes them,
// named beside the output elsewhere; every name relative to the folder held
// open.

#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/errors.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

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

const char* folder_or_here(const std::string& folder) {
    return folder.empty() ? "." : folder.c_str();
}

void close_quietly(file_handle& file) {
    if (file != no_file) {
        const int saved = errno;
        calls.close(file);
        errno = saved;
    }
    file = no_file;
}

int open_folder(const std::string& folder) {
    int fd = posix::open_retrying(AT_FDCWD, folder_or_here(folder),
                                  O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (fd < 0 && errno == EACCES && folder_search_flag != 0) {
        fd = posix::open_retrying(AT_FDCWD, folder_or_here(folder),
                                  folder_search_flag | O_DIRECTORY);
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
std::string candidate_name(const std::string& last) {
    static unsigned counter = 0;
    std::string base = last;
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

// Tries unique names until `attempt(name)` takes one (0) or fails other than
// for an existing name.
template <typename Attempt>
std::error_code take_unique_name(const std::string& last, std::string& taken, Attempt attempt) {
    for (int round = 0; round < 100; ++round) {
        const std::string candidate = candidate_name(last);
        if (attempt(candidate) == 0) {
            taken = candidate;
            return {};
        }
        if (errno != EEXIST) return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

// A rename that never replaces anything at `to`.
std::error_code move_without_replacing(int folder, const std::string& from, const std::string& to) {
    // One step, nothing left over.
    if (calls.rename_no_replace(folder, from.c_str(), folder, to.c_str()) == 0) return {};
    std::error_code error = last_error();
    if (!no_such_thing(error)) return error;
    // A second name, then the first one gone.
    if (calls.linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        // Where the temporary's own name cannot go, the output is in place
        // all the same.
        calls.unlinkat(folder, from.c_str(), 0);
        return {};
    }
    error = last_error();
    if (!no_links(error)) return error;
    // Neither: the name is checked, then taken by a rename, which leaves
    // the moment between the two in which another file could appear.
    struct stat st;
    if (calls.fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (errno != ENOENT) return last_error();
    if (calls.renameat(folder, from.c_str(), folder, to.c_str()) != 0) return last_error();
    return {};
}

// has_attributes' answer: none, for certain.
bool known_to_have_none(int answer) {
    return answer == 0 || (answer < 0 && keeps_none(last_error()));
}

}  // namespace

std::error_code temporary_file::start(const std::string& folder, const std::string& last) {
    discard();
    folder_ = folder;
    last_ = last;
    folder_file_ = open_folder(folder);
    return folder_file_ >= 0 ? std::error_code() : last_error();
}

namespace {

// Unnamed, and only where it can be given a name later.
std::error_code open_unnamed(int folder, mode_t mode, file_handle& file) {
    int fd;
    do {
        fd = calls.open_unnamed(folder, O_RDWR | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    if (calls.can_link_open_file(fd) != 0) {
        const std::error_code error = last_error();
        close_quietly(fd);
        return error;
    }
    file = fd;
    return {};
}

std::error_code open_named(int folder, const std::string& last, mode_t mode, file_handle& file,
                           std::string& name) {
    return take_unique_name(last, name, [&](const std::string& candidate) {
        file = posix::open_retrying(folder, candidate.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, mode);
        return file >= 0 ? 0 : -1;
    });
}

}  // namespace

namespace {

// A named file made and registered as one step; removed again if the
// registration fails.
std::error_code make_named(int folder, const std::string& last, mode_t mode, file_handle& file,
                           std::string& name, removal_on_interrupt& removal) {
    const interrupts_held held;
    std::error_code error = open_named(folder, last, mode, file, name);
    if (error) {
        file = no_file;
        return error;
    }
    error = removal.arm(folder, name);
    if (error) {
        close_quietly(file);
        calls.unlinkat(folder, name.c_str(), 0);
        name.clear();
    }
    return error;
}

}  // namespace

std::error_code temporary_file::create(const std::string& folder, const std::string& last,
                                       temporary_file& made) {
    std::error_code error = made.start(folder, last);
    if (!error && keeps_entries(made.folder_file_)) {
        error = std::make_error_code(std::errc::operation_not_permitted);
    }
    if (!error && open_unnamed(made.folder_file_, 0600, made.file_)) {
        error = make_named(made.folder_file_, last, 0600, made.file_, made.name_, made.removal_);
    }
    if (error) made.discard();
    return error;
}

std::error_code temporary_file::create_unnamed(const std::string& folder, const std::string& last,
                                               temporary_file& made) {
    // The bits a file created under its name would get.
    std::error_code error = made.start(folder, last);
    if (!error) error = open_unnamed(made.folder_file_, 0666, made.file_);
    if (error) made.discard();
    return error;
}

std::error_code temporary_file::create_named(const std::string& folder, const std::string& last,
                                             temporary_file& made) {
    std::error_code error = made.start(folder, last);
    if (!error && keeps_entries(made.folder_file_)) {
        error = std::make_error_code(std::errc::operation_not_permitted);
    }
    if (!error) {
        error = make_named(made.folder_file_, last, 0666, made.file_, made.name_, made.removal_);
    }
    if (error) made.discard();
    return error;
}

namespace {

// The unnamed file's bytes into a named one that takes its place, for a file
// system that makes unnamed files but will not link them.
std::error_code copy_to_named(int folder, const std::string& last, file_handle& file,
                              std::string& name, removal_on_interrupt& removal) {
    struct stat st;
    if (calls.fstat(file, &st) != 0) return last_error();
    file_handle named = no_file;
    std::string named_name;
    std::error_code error =
        make_named(folder, last, st.st_mode & 07777, named, named_name, removal);
    if (error) return error;
    error = seek(file, 0);
    std::vector<char> buffer(64 * 1024);
    while (!error) {
        std::size_t n = 0;
        error = read(file, buffer.data(), buffer.size(), n);
        if (error || n == 0) break;
        error = write_all(named, buffer.data(), n);
    }
    if (error) {
        close_quietly(named);
        calls.unlinkat(folder, named_name.c_str(), 0);
        removal.disarm();
        return error;
    }
    close_quietly(file);
    file = named;
    name = named_name;
    return {};
}

}  // namespace

std::error_code temporary_file::give_name() {
    if (!name_.empty()) return {};
    {
        const interrupts_held held;
        std::string taken;
        const std::error_code error = take_unique_name(last_, taken, [&](const std::string& c) {
            return calls.link_open_file(file_, folder_file_, c.c_str());
        });
        if (!error) {
            name_ = taken;
            if (const std::error_code failed = removal_.arm(folder_file_, name_)) {
                calls.unlinkat(folder_file_, name_.c_str(), 0);
                name_.clear();
                return failed;
            }
            return {};
        }
        if (error == std::errc::file_exists) return error;
    }
    return copy_to_named(folder_file_, last_, file_, name_, removal_);
}

std::error_code temporary_file::close() {
    if (file_ == no_file) return {};
    const std::error_code error = platform::close(file_);
    file_ = no_file;
    return error;
}

std::error_code temporary_file::reopen_for_reading() {
    close_quietly(file_);
    if (name_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    file_ = posix::open_retrying(folder_file_, name_.c_str(), O_RDONLY | O_NOCTTY);
    if (file_ >= 0) return {};
    file_ = no_file;
    return last_error();
}

std::error_code temporary_file::publish() {
    if (name_.empty()) {
        if (calls.link_open_file(file_, folder_file_, last_.c_str()) == 0) {
            // Closing reports a write the system deferred; the output is
            // not complete then, and its name goes again.
            const std::error_code error = close();
            if (error) calls.unlinkat(folder_file_, last_.c_str(), 0);
            return error;
        }
        const std::error_code error = last_error();
        if (error == std::errc::file_exists) return error;
        // A file system that makes unnamed files but will not link them.
        if (const std::error_code copied =
                copy_to_named(folder_file_, last_, file_, name_, removal_)) {
            return copied;
        }
    }
    if (const std::error_code error = close()) return error;
    const interrupts_held held;
    if (const std::error_code error = move_without_replacing(folder_file_, name_, last_)) {
        return error;
    }
    name_.clear();
    removal_.disarm();
    return {};
}

std::error_code temporary_file::replace() {
    if (name_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (const std::error_code error = close()) return error;
    const interrupts_held held;
    if (calls.renameat(folder_file_, name_.c_str(), folder_file_, last_.c_str()) != 0) {
        return last_error();
    }
    name_.clear();
    removal_.disarm();
    return {};
}

void temporary_file::discard() {
    {
        const interrupts_held held;
        close_quietly(file_);
        if (!name_.empty()) calls.unlinkat(folder_file_, name_.c_str(), 0);
        name_.clear();
        removal_.disarm();
    }
    close_quietly(folder_file_);
}

bool temporary_file::rename_keeps(const std::string& target, file_handle target_file,
                                  const file_status& status) {
    if (status.kind != file_kind::regular || status.links != 1) return false;
    // Beside the target, or the rename would be a copy.
    std::string folder, last;
    split_name(target, folder, last);
    if (folder != folder_ || last != last_) return false;
    // Access lists, security labels and other attributes belong to the file;
    // a new one would not have them.
    if (!known_to_have_none(calls.has_attributes_at(target.c_str()))) return false;
    struct stat dir;
    if (calls.fstat(folder_file_, &dir) != 0 || keeps_entries(folder_file_)) return false;
    // In a sticky folder only the file's or the folder's owner may replace it.
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && dir.st_uid != me &&
        static_cast<std::uint64_t>(me) != status.owner) {
        return false;
    }
    if (calls.access(folder_or_here(folder_), W_OK | X_OK) != 0) return false;

    // The owner first: changing it may clear the set-id bits set after it.
    if (calls.fchown(file_, static_cast<uid_t>(status.owner), static_cast<gid_t>(status.group)) ==
        0) {
        calls.fchmod(file_, static_cast<mode_t>(status.mode & 07777));
    }
    file_status made;
    if (status_of(file_, made) || made.owner != status.owner || made.group != status.group ||
        made.mode != status.mode) {
        return false;
    }
    // Any attribute the new file got, such as an access list inherited from
    // the folder's default one, would be a change.
    if (!known_to_have_none(calls.has_attributes(file_))) return false;
    // Inode flags: the original's would be lost, the folder's inherited.
    unsigned long theirs = 0;
    unsigned long ours = 0;
    if (calls.inode_flags(target_file, &theirs) != 0 && !keeps_none(last_error())) return false;
    if (calls.inode_flags(file_, &ours) != 0 && !keeps_none(last_error())) return false;
    return theirs == ours;
}

}  // namespace genkwx::platform
