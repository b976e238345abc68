// POSIX temporaries: unnamed (O_TMPFILE) where the file system makes them,
// named beside the output elsewhere; every name relative to the folder held
// open.

#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

std::string temporary_name(const std::string& base, const std::string& unique) {
    // Hidden, as a file a person did not make.
    return "." + base + unique;
}

unsigned long process_number() {
    return static_cast<unsigned long>(::getpid());
}

namespace {

[[nodiscard]] std::error_code done_or_last_error(bool done) {
    return done ? std::error_code() : last_error();
}

// A name removed where its removal is no one's concern any more: the file
// behind it failed already, and that failure is what the caller reports.
void unlink_quietly(int folder, const std::string& name) {
    const int saved = errno;
    (void)calls.unlinkat(folder, name.c_str(), 0);
    errno = saved;
}

// How a move without replacing went.
enum class moved { whole, second_name_left };

// A rename that never replaces anything at `to`.
[[nodiscard]] std::error_code move_without_replacing(int folder, const std::string& from, const std::string& to,
                                       moved& how) {
    how = moved::whole;
    // One step, nothing left over.
    if (calls.rename_no_replace(folder, from.c_str(), folder, to.c_str()) == 0) return {};
    std::error_code error = last_error();
    if (!no_such_thing(error)) return error;
    // A second name, then the first one gone; where it cannot go, the
    // output is in place all the same, and the caller says which stayed.
    if (calls.linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        if (calls.unlinkat(folder, from.c_str(), 0) != 0) how = moved::second_name_left;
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
    return done_or_last_error(calls.renameat(folder, from.c_str(), folder, to.c_str()) == 0);
}

// Unnamed, and only where it can be given a name later.
[[nodiscard]] std::error_code open_unnamed(int folder, mode_t mode, owned_file& file) {
    owned_file made(
        posix::retrying([&] { return calls.open_unnamed(folder, O_RDWR | O_CLOEXEC, mode); }));
    if (!made.is_open()) return last_error();
    if (calls.can_link_open_file(made.get()) != 0) return last_error();
    file = std::move(made);
    return {};
}

// A named file made and registered as one step; removed again if the
// registration fails.
[[nodiscard]] std::error_code make_named(int folder, const std::string& base_name, mode_t mode,
                           owned_file& file, std::string& name, removal_on_interrupt& removal) {
    const interrupts_held held;
    owned_file made;
    std::string taken;
    std::error_code error = take_unique_name(base_name, [&](const std::string& candidate) {
        const int fd = posix::open_retrying(folder, candidate.c_str(),
                                            O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, mode);
        if (fd < 0) return last_error();
        made.reset(fd);
        return std::error_code();
    }, taken);
    if (error) return error;
    error = removal.arm(folder, taken);
    if (error) {
        made.reset();
        unlink_quietly(folder, taken);
        return error;
    }
    file = std::move(made);
    name = taken;
    return {};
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
[[nodiscard]] std::error_code copy_to_named(int folder, const std::string& base_name, owned_file& file,
                              std::string& name, removal_on_interrupt& removal) {
    struct stat st;
    if (calls.fstat(file.get(), &st) != 0) return last_error();
    owned_file named;
    std::string named_name;
    std::error_code error =
        make_named(folder, base_name, st.st_mode & 07777, named, named_name, removal);
    if (error) return error;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t reached = 0;
    error = copy_content(file.get(), named.get(), size, 0, reached);
    if (!error && reached < size) error = set_size(named.get(), size);
    // It may stand for the old content: on the disk before the file changes.
    if (!error) error = flush_to_disk(named.get());
    if (error) {
        named.reset();
        unlink_quietly(folder, named_name);
        removal.disarm();
        return error;
    }
    file = std::move(named);
    name = named_name;
    return {};
}

}  // namespace

std::error_code temporary_file::give_name() {
    if (!name_.empty()) return {};
    {
        const interrupts_held held;
        std::string taken;
        const std::error_code error = take_unique_name(base_name_, [&](const std::string& c) {
            return done_or_last_error(calls.link_open_file(file_.get(), folder_.handle(),
                                                           c.c_str()) == 0);
        }, taken);
        if (!error) {
            if (const std::error_code failed = removal_.arm(folder_.handle(), taken)) {
                unlink_quietly(folder_.handle(), taken);
                return failed;
            }
            name_ = taken;
            return {};
        }
        if (error == std::errc::file_exists) return error;
    }
    return copy_to_named(folder_.handle(), base_name_, file_, name_, removal_);
}

std::error_code temporary_file::close() {
    return file_.close();
}

std::error_code temporary_file::reopen_for_reading() {
    file_.reset();
    if (name_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    const int fd = posix::open_retrying(folder_.handle(), name_.c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0) return last_error();
    file_.reset(fd);
    return {};
}

std::error_code temporary_file::publish() {
    if (name_.empty()) {
        if (calls.link_open_file(file_.get(), folder_.handle(), base_name_.c_str()) == 0) {
            // Closing reports a write the system deferred; the output is
            // not complete then, and its name goes again.
            const std::error_code error = close();
            if (error) unlink_quietly(folder_.handle(), base_name_);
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
    moved how = moved::whole;
    if (const std::error_code error =
            move_without_replacing(folder_.handle(), name_, base_name_, how)) {
        return error;
    }
    if (how == moved::second_name_left) left_behind_ = path();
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
    if (name_.empty()) {
        // Unnamed: nothing registered, nothing on interrupt to race with.
        file_.reset();
        removal_.disarm();
    } else {
        const interrupts_held held;
        file_.reset();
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
