#include "tool/output_file.hpp"

#include <genkwx/paths.hpp>

#include "platform/temporary_file.hpp"

namespace genkwx {

class output_file::way {
public:
    virtual ~way() = default;
    virtual platform::file_handle handle() const = 0;
    virtual bool finish() = 0;
    // Fills `kept` when a failure leaves the markup in a named temporary.
    virtual bool commit(std::string& kept) = 0;
};

namespace {

// A device, FIFO or console, written in place.
class direct final : public output_file::way {
public:
    explicit direct(platform::file_handle file) : file_(file) {}
    ~direct() override {
        if (file_ != platform::no_file) platform::close(file_);
    }
    platform::file_handle handle() const override { return file_; }
    bool finish() override {
        // Closing reports a write the system deferred.
        const bool closed = !platform::close(file_);
        file_ = platform::no_file;
        return closed;
    }
    bool commit(std::string&) override { return true; }

private:
    platform::file_handle file_;
};

// A new file without a name until it is linked in at commit, or under a
// temporary name beside its own until it is moved there; never over
// anything that took the name meanwhile.
class new_file final : public output_file::way {
public:
    explicit new_file(platform::temporary_file&& temp) : temp_(std::move(temp)) {}
    platform::file_handle handle() const override { return temp_.handle(); }
    bool finish() override {
        // A named one is closed now, so that a write the system deferred
        // fails the run before its status line; an unnamed one must stay
        // open to be linked in.
        return temp_.path().empty() || !temp_.close();
    }
    bool commit(std::string&) override { return !temp_.publish(); }

private:
    platform::temporary_file temp_;
};

// An existing file, rewritten in place from a complete temporary.
class rewrite_in_place final : public output_file::way {
public:
    rewrite_in_place(platform::temporary_file&& temp, platform::file_in_place&& target)
        : temp_(std::move(temp)), target_(std::move(target)) {}
    platform::file_handle handle() const override { return temp_.handle(); }
    // Room before the status line, so that a full disk fails the run while
    // the old content is whole.
    bool finish() override { return !target_.secure_room(temp_); }
    bool commit(std::string& kept) override { return !temp_.copy_into(target_, kept); }

private:
    // Declared first, destroyed last: a failed run cuts the file back
    // before the temporary that held the markup goes.
    platform::temporary_file temp_;
    platform::file_in_place target_;
};

// An existing file replaced by renaming a temporary beside it over it.
class replace_by_rename final : public output_file::way {
public:
    replace_by_rename(platform::temporary_file&& temp, const std::string& target)
        : temp_(std::move(temp)), target_(target) {}
    platform::file_handle handle() const override { return temp_.handle(); }
    bool finish() override {
        // On the disk before it takes the old file's place, and named so
        // that it can.
        bool done = !platform::flush_to_disk(temp_.handle()) && !temp_.give_name();
        done = !temp_.close() && done;
        return done;
    }
    bool commit(std::string& kept) override {
        if (!temp_.replace()) return true;
        // The folder refused after all: copy into the file instead.
        platform::file_handle file = platform::no_file;
        platform::open_for_writing(target_, file);
        platform::file_in_place into(file);
        return file != platform::no_file && !temp_.reopen_for_reading() &&
               !into.secure_room(temp_) && !temp_.copy_into(into, kept);
    }

private:
    platform::temporary_file temp_;
    std::string target_;
};

}  // namespace

output_file::output_file() = default;

output_file::~output_file() = default;

bool output_file::exists(const std::string& name) {
    platform::file_status status;
    return !platform::status_of(name, status);
}

platform::file_handle output_file::handle() const {
    return way_ ? way_->handle() : platform::no_file;
}

bool output_file::open_new(const std::string& name) {
    std::string folder, last;
    platform::split_name(name, folder, last);
    // Only where nothing at all has the name: a dangling link is no place
    // for a new file.
    if (last.empty() || last == "." || last == ".." || platform::is_symbolic_link(name)) {
        return false;
    }
    platform::temporary_file temp;
    if (platform::temporary_file::create_unnamed(folder, last, temp) &&
        platform::temporary_file::create_named(folder, last, temp)) {
        return false;
    }
    way_ = std::make_unique<new_file>(std::move(temp));
    return true;
}

bool output_file::open_existing(const std::string& name) {
    const std::string target = platform::is_symbolic_link(name) ? platform::link_target(name) : name;
    status_name_ = shown_as(name, target);
    // Opening it is also the test that the user may write it: a file its
    // owner made read-only stays protected, although its folder would let a
    // replacement in.
    platform::file_handle target_file = platform::no_file;
    if (platform::open_for_writing(target, target_file)) return false;
    platform::file_in_place in_place(target_file);
    platform::file_status status;
    if (platform::status_of(target_file, status)) return false;
    std::string folder, last;
    platform::split_name(target, folder, last);

    platform::temporary_file temp;
    bool replace = false;
    if (!platform::temporary_file::create(folder, last, temp)) {
        // Where the temporary did not get all the file has, it still
        // serves, as the source of a copy.
        replace = temp.rename_keeps(target, target_file, status);
    } else if (platform::temporary_file::create(platform::temporary_folder(), last, temp)) {
        return false;
    }
    if (replace) {
        // Rename needs the target free of this process's handles on Windows;
        // the file in place closes it as it goes.
        way_ = std::make_unique<replace_by_rename>(std::move(temp), target);
    } else {
        way_ = std::make_unique<rewrite_in_place>(std::move(temp), std::move(in_place));
    }
    return true;
}

std::string output_file::shown_as(const std::string& given, const std::string& written) {
    const std::string resolved = platform::resolved_name(written);
    return resolved.empty() ? full_path(given) : resolved;
}

bool output_file::open(const std::string& name, bool replace) {
    abandon();
    kept_.clear();
    status_name_ = shown_as(name, name);
    platform::file_status existing;
    if (platform::status_of(name, existing)) return open_new(name);
    if (!replace) return false;
    if (existing.kind != platform::file_kind::regular) {
        platform::file_handle file = platform::no_file;
        if (platform::open_truncating(name, file)) return false;
        way_ = std::make_unique<direct>(file);
        return true;
    }
    return open_existing(name);
}

bool output_file::finish() {
    if (!way_) return false;
    if (way_->finish()) return true;
    abandon();
    return false;
}

bool output_file::commit() {
    if (!way_) return false;
    const bool done = way_->commit(kept_);
    way_.reset();
    return done;
}

void output_file::abandon() {
    way_.reset();
}

}  // namespace genkwx
