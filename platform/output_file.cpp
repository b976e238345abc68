#include "platform/output_file.hpp"

#include "platform/file_in_place.hpp"
#include "platform/rename_keeps.hpp"

#include <utility>

namespace genkwx::platform {

class output_file::strategy {
public:
    virtual ~strategy() = default;
    virtual file_handle handle() const = 0;
    virtual std::error_code publish() = 0;
    // Fills `kept` when a failure leaves a file for the user.
    virtual std::error_code commit(kept_file& kept) = 0;
};

namespace {

// A device, FIFO or console, written in place.
class direct final : public output_file::strategy {
public:
    explicit direct(file_handle file) : file_(file) {}
    ~direct() override {
        if (file_ != no_file) platform::close(file_);
    }
    file_handle handle() const override { return file_; }
    std::error_code publish() override {
        // Closing reports a write the system deferred.
        return platform::close(std::exchange(file_, no_file));
    }
    std::error_code commit(kept_file&) override { return {}; }

private:
    file_handle file_;
};

// A new file without a name until it is linked in, or under a temporary
// name beside its own until it is moved there; never over anything that
// took the name meanwhile. Both before the status line, so that a run that
// loses the name says so; should the status line then fail, the name is
// taken back, unless something else has taken it since.
class new_file final : public output_file::strategy {
public:
    new_file(temporary_file&& temp, const directory& folder, const std::string& base_name)
        : temp_(std::move(temp)), folder_(folder), base_name_(base_name) {}
    ~new_file() override {
        if (!published_) return;
        file_status now;
        if (!folder_.status_of(base_name_, false, now) && same_file(now, ours_)) {
            (void)folder_.remove(base_name_);
        }
    }
    file_handle handle() const override { return temp_.handle(); }
    std::error_code publish() override {
        // Its identity from the open file: the name is not looked up again.
        if (const std::error_code error = status_of(temp_.handle(), ours_)) return error;
        if (const std::error_code error = temp_.publish()) return error;
        published_ = true;
        return {};
    }
    std::error_code commit(kept_file& kept) override {
        published_ = false;
        // In place; a second name that publishing could not remove is told.
        kept.left_behind = temp_.left_behind();
        return {};
    }

private:
    temporary_file temp_;
    const directory& folder_;
    std::string base_name_;
    file_status ours_;
    bool published_ = false;
};

// An existing file, rewritten in place from a complete temporary.
class rewrite_in_place final : public output_file::strategy {
public:
    rewrite_in_place(temporary_file&& temp, file_in_place&& target, const directory& folder,
                     const std::string& base_name, const std::function<void()>& waiting)
        : temp_(std::move(temp)), target_(std::move(target)), folder_(folder),
          base_name_(base_name), waiting_(waiting) {}
    file_handle handle() const override { return temp_.handle(); }
    // Before the status line, so that a full disk fails the run while the
    // old content is whole.
    std::error_code publish() override { return target_.prepare(temp_, folder_, base_name_, waiting_); }
    std::error_code commit(kept_file& kept) override { return target_.copy_from(temp_, kept); }

private:
    temporary_file temp_;
    file_in_place target_;
    const directory& folder_;
    std::string base_name_;
    const std::function<void()>& waiting_;
};

// An existing file replaced by renaming a temporary beside it over it. Once
// its content is written, which takes set-id bits and capabilities, the
// temporary is given what the file has again; where it then lacks any of
// it, the file is rewritten in place after all.
class replace_by_rename final : public output_file::strategy {
public:
    replace_by_rename(temporary_file&& temp, file_in_place&& target, const directory& folder,
                      const std::string& base_name, const file_status& status,
                      const std::function<void()>& waiting)
        : temp_(std::move(temp)), target_(std::move(target)), folder_(folder),
          base_name_(base_name), status_(status), waiting_(waiting) {}
    file_handle handle() const override { return temp_.handle(); }
    std::error_code publish() override {
        if (!rename_still_keeps(temp_, target_.handle(), status_)) {
            in_place_ = true;
            return target_.prepare(temp_, folder_, base_name_, waiting_);
        }
        // On the disk before it takes the old file's place, and named so
        // that it can.
        std::error_code error = flush_to_disk(temp_.handle());
        if (!error) error = temp_.give_name();
        const std::error_code closed = temp_.close();
        return error ? error : closed;
    }
    std::error_code commit(kept_file& kept) override {
        if (in_place_) return target_.copy_from(temp_, kept);
        // Windows renames only over a file this process holds no handle of.
        target_.undo();
        if (!temp_.replace()) return {};
        // The folder refused after all: copy into the file instead, if its
        // name still leads to the same file.
        file_handle file = no_file;
        if (const std::error_code error = folder_.open_for_writing(base_name_, false, file)) {
            return error;
        }
        file_in_place into(file);
        file_status now;
        if (const std::error_code error = status_of(file, now)) return error;
        if (!same_file(now, status_)) return std::make_error_code(std::errc::no_such_file_or_directory);
        if (const std::error_code error = temp_.reopen_for_reading()) return error;
        if (const std::error_code error = into.prepare(temp_, folder_, base_name_, waiting_)) return error;
        return into.copy_from(temp_, kept);
    }

private:
    temporary_file temp_;
    file_in_place target_;
    const directory& folder_;
    std::string base_name_;
    file_status status_;
    const std::function<void()>& waiting_;
    bool in_place_ = false;
};

}  // namespace

output_file::output_file() = default;

output_file::~output_file() {
    abandon();
}

std::error_code output_file::find(const std::string& name) {
    abandon();
    exists_ = false;
    status_ = file_status();
    if (const std::error_code error = directory::open_of(name, directory_, base_name_)) {
        return error;
    }
    // A name that ends in a separator names its folder.
    if (base_name_.empty()) base_name_ = ".";
    exists_ = !directory_.status_of(base_name_, true, status_);
    return {};
}

file_handle output_file::handle() const {
    return strategy_ ? strategy_->handle() : no_file;
}

std::error_code output_file::open_new() {
    if (base_name_ == "." || base_name_ == "..") {
        return std::make_error_code(std::errc::is_a_directory);
    }
    // Only where nothing at all has the name: a dangling link is no place
    // for a new file.
    file_status own;
    if (!directory_.status_of(base_name_, false, own)) {
        return std::make_error_code(std::errc::file_exists);
    }
    temporary_file temp;
    if (temporary_file::create_unnamed(directory_, base_name_, temp)) {
        if (const std::error_code error =
                temporary_file::create_named(directory_, base_name_, temp)) {
            return error;
        }
    }
    strategy_ = std::make_unique<new_file>(std::move(temp), directory_, base_name_);
    return {};
}

std::error_code output_file::open_existing() {
    // Opening it is also the test that the user may write it: a file its
    // owner made read-only stays protected, although its folder would let a
    // replacement in. A link is followed by the system, with the
    // protections it gives links in shared folders, never by a name this
    // process resolved.
    file_handle target_file = no_file;
    std::error_code error = directory_.open_for_writing(base_name_, false, target_file);
    const bool link = error == std::errc::too_many_symbolic_link_levels;
    if (link) error = directory_.open_for_writing(base_name_, true, target_file);
    if (error) return error;
    link_ = link;
    file_in_place in_place(target_file);
    file_status status;
    if (const std::error_code failed = status_of(target_file, status)) return failed;
    // What opened must be what was found (and checked against the input).
    if (!same_file(status, status_)) return std::make_error_code(std::errc::no_such_file_or_directory);

    temporary_file temp;
    bool replace = false;
    if (!temporary_file::create(directory_, base_name_, temp)) {
        // Where the temporary did not get all the file has, it still
        // serves, as the source of a copy.
        replace = !link && rename_keeps(temp, target_file, status);
    } else {
        directory temporary;
        error = directory::open(temporary_folder(), temporary);
        if (!error) error = temporary_file::create(temporary, base_name_, temp);
        if (error) return error;
    }
    if (replace) {
        strategy_ = std::make_unique<replace_by_rename>(std::move(temp), std::move(in_place),
                                                        directory_, base_name_, status,
                                                        waiting_);
    } else {
        strategy_ = std::make_unique<rewrite_in_place>(std::move(temp), std::move(in_place),
                                                       directory_, base_name_, waiting_);
    }
    return {};
}

std::error_code output_file::open(bool replace) {
    abandon();
    kept_ = kept_file();
    link_ = false;
    if (!directory_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
    if (!exists_) return open_new();
    if (!replace) return std::make_error_code(std::errc::file_exists);
    if (status_.kind != file_kind::regular) {
        file_handle file = no_file;
        if (const std::error_code error = directory_.open_truncating(base_name_, file)) {
            return error;
        }
        strategy_ = std::make_unique<direct>(file);
        return {};
    }
    return open_existing();
}

std::error_code output_file::publish() {
    if (!strategy_) return std::make_error_code(std::errc::bad_file_descriptor);
    const std::error_code error = strategy_->publish();
    if (error) abandon();
    return error;
}

std::error_code output_file::commit() {
    if (!strategy_) return std::make_error_code(std::errc::bad_file_descriptor);
    const std::error_code error = strategy_->commit(kept_);
    strategy_.reset();
    return error;
}

void output_file::abandon() {
    strategy_.reset();
}

}  // namespace genkwx::platform
