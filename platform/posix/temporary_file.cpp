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
#include "platform/posix/attributes.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

namespace {

void close_quietly(file_handle& file) {
    if (file != no_file) {
        const int saved = errno;
        calls.close(file);
        errno = saved;
    }
    file = no_file;
}

// A name for a temporary beside `base_name` that no one has used yet, most
// likely: the process and a counter make it unique among this process's
// tries, the clock among other processes'.
std::string candidate_name(const std::string& base_name) {
    static unsigned counter = 0;
    std::string base = base_name;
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
std::error_code take_unique_name(const std::string& base_name, std::string& taken, Attempt attempt) {
    for (int round = 0; round < 100; ++round) {
        const std::string candidate = candidate_name(base_name);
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

}  // namespace

std::error_code temporary_file::start(const directory& folder, const std::string& base_name) {
    discard();
    base_name_ = base_name;
    return folder.duplicate(folder_);
}

namespace {

// Unnamed, and only where it can be given a name later.
std::error_code open_unnamed(int folder, mode_t mode, file_handle& file) {
    int fd = posix::retrying([&] { return calls.open_unnamed(folder, O_RDWR | O_CLOEXEC, mode); });
    if (fd < 0) return last_error();
    if (calls.can_link_open_file(fd) != 0) {
        const std::error_code error = last_error();
        close_quietly(fd);
        return error;
    }
    file = fd;
    return {};
}

std::error_code open_named(int folder, const std::string& base_name, mode_t mode, file_handle& file,
                           std::string& name) {
    return take_unique_name(base_name, name, [&](const std::string& candidate) {
        file = posix::open_retrying(folder, candidate.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, mode);
        return file >= 0 ? 0 : -1;
    });
}

}  // namespace

namespace {

// A named file made and registered as one step; removed again if the
// registration fails.
std::error_code make_named(int folder, const std::string& base_name, mode_t mode, file_handle& file,
                           std::string& name, removal_on_interrupt& removal) {
    const interrupts_held held;
    std::error_code error = open_named(folder, base_name, mode, file, name);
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

std::error_code temporary_file::create(const directory& folder, const std::string& base_name,
                                       temporary_file& made) {
    std::error_code error = made.start(folder, base_name);
    if (!error && made.folder_.is_append_only()) {
        error = std::make_error_code(std::errc::operation_not_permitted);
    }
    if (!error && open_unnamed(made.folder_.handle(), 0600, made.file_)) {
        error = make_named(made.folder_.handle(), base_name, 0600, made.file_, made.name_,
                           made.removal_);
    }
    if (error) made.discard();
    return error;
}

std::error_code temporary_file::create_unnamed(const directory& folder,
                                               const std::string& base_name,
                                               temporary_file& made) {
    // The bits a file created under its name would get.
    std::error_code error = made.start(folder, base_name);
    if (!error) error = open_unnamed(made.folder_.handle(), 0666, made.file_);
    if (error) made.discard();
    return error;
}

std::error_code temporary_file::create_named(const directory& folder,
                                             const std::string& base_name,
                                             temporary_file& made) {
    std::error_code error = made.start(folder, base_name);
    if (!error && made.folder_.is_append_only()) {
        error = std::make_error_code(std::errc::operation_not_permitted);
    }
    if (!error) {
        error = make_named(made.folder_.handle(), base_name, 0666, made.file_, made.name_,
                           made.removal_);
    }
    if (error) made.discard();
    return error;
}

namespace {

// The unnamed file's bytes into a named one that takes its place, for a file
// system that makes unnamed files but will not link them.
std::error_code copy_to_named(int folder, const std::string& base_name, file_handle& file,
                              std::string& name, removal_on_interrupt& removal) {
    struct stat st;
    if (calls.fstat(file, &st) != 0) return last_error();
    file_handle named = no_file;
    std::string named_name;
    std::error_code error =
        make_named(folder, base_name, st.st_mode & 07777, named, named_name, removal);
    if (error) return error;
    std::uint64_t reached = 0;
    error = copy_content(file, named, static_cast<std::uint64_t>(st.st_size), 0, reached);
    if (!error && reached < static_cast<std::uint64_t>(st.st_size)) {
        error = set_size(named, static_cast<std::uint64_t>(st.st_size));
    }
    // It may stand for the old content: on the disk before the file changes.
    if (!error) error = flush_to_disk(named);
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
        const std::error_code error = take_unique_name(base_name_, taken, [&](const std::string& c) {
            return calls.link_open_file(file_, folder_.handle(), c.c_str());
        });
        if (!error) {
            name_ = taken;
            if (const std::error_code failed = removal_.arm(folder_.handle(), name_)) {
                calls.unlinkat(folder_.handle(), name_.c_str(), 0);
                name_.clear();
                return failed;
            }
            return {};
        }
        if (error == std::errc::file_exists) return error;
    }
    return copy_to_named(folder_.handle(), base_name_, file_, name_, removal_);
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
    file_ = posix::open_retrying(folder_.handle(), name_.c_str(), O_RDONLY | O_NOCTTY);
    if (file_ >= 0) return {};
    file_ = no_file;
    return last_error();
}

std::error_code temporary_file::publish() {
    if (name_.empty()) {
        if (calls.link_open_file(file_, folder_.handle(), base_name_.c_str()) == 0) {
            // Closing reports a write the system deferred; the output is
            // not complete then, and its name goes again.
            const std::error_code error = close();
            if (error) calls.unlinkat(folder_.handle(), base_name_.c_str(), 0);
            return error;
        }
        const std::error_code error = last_error();
        if (error == std::errc::file_exists) return error;
        // A file system that makes unnamed files but will not link them.
        if (const std::error_code copied =
                copy_to_named(folder_.handle(), base_name_, file_, name_, removal_)) {
            return copied;
        }
    }
    if (const std::error_code error = close()) return error;
    const interrupts_held held;
    if (const std::error_code error = move_without_replacing(folder_.handle(), name_, base_name_)) {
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
    if (calls.renameat(folder_.handle(), name_.c_str(), folder_.handle(), base_name_.c_str()) != 0) {
        return last_error();
    }
    name_.clear();
    removal_.disarm();
    return {};
}

std::error_code temporary_file::remove() {
    std::error_code error;
    {
        const interrupts_held held;
        close_quietly(file_);
        if (!name_.empty() && calls.unlinkat(folder_.handle(), name_.c_str(), 0) != 0) {
            error = last_error();
        }
        name_.clear();
        removal_.disarm();
    }
    folder_.close();
    return error;
}

}  // namespace genkwx::platform
