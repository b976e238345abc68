#include "tool/output_file.hpp"

#include <vector>

namespace genkwx {

namespace {

// Creation and registration for removal on a signal happen as one step.
class interrupts_held {
public:
    interrupts_held() { platform::hold_interrupts(); }
    ~interrupts_held() { platform::release_interrupts(); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
};

void close_file(platform::file_handle& file) {
    if (file != platform::no_file) platform::close(file);
    file = platform::no_file;
}

// Removes a temporary's name, if it has one, and closes it.
void discard(platform::temporary_file& temp) {
    const interrupts_held held;
    close_file(temp.file);
    if (!temp.name.empty()) {
        platform::delete_temporary(temp);
        platform::keep_on_interrupt();
    }
    platform::close_temporary(temp);
    temp = platform::temporary_file();
}

// Copies the temporary's bytes from `from` on to the same offset of
// `target`.
bool copy_bytes(platform::file_handle source, platform::file_handle target, std::uint64_t from,
                std::uint64_t size) {
    if (!platform::seek(source, from)) return false;
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = from;
    while (copied < size) {
        const std::ptrdiff_t n = platform::read(source, buffer.data(), buffer.size());
        if (n <= 0) return false;
        const auto count = static_cast<std::size_t>(n);
        if (!platform::write_all_at(target, buffer.data(), count, copied)) return false;
        copied += count;
    }
    return copied == size;
}

// The markup copied into an existing file, which keeps its identity. Room
// for it is secured before the first old byte is overwritten.
class copy_into_file {
public:
    explicit copy_into_file(platform::file_handle target) : target_(target) {}
    copy_into_file(const copy_into_file&) = delete;
    copy_into_file& operator=(const copy_into_file&) = delete;
    ~copy_into_file() { undo(); }

    // Reserves the room where the system can; where it cannot, writes the
    // part of the markup that lies past the old end (which only appends),
    // and cuts the file back if that fails.
    bool secure_room(platform::temporary_file& temp) {
        platform::file_status markup, old;
        if (!platform::status_of(temp.file, markup) || !platform::status_of(target_, old)) {
            return false;
        }
        switch (platform::reserve(target_, markup.size)) {
        case platform::reservation::made:
            return true;
        case platform::reservation::no_room:
            return false;
        case platform::reservation::not_possible:
            break;
        }
        if (markup.size <= old.size) return true;
        old_size_ = old.size;
        appended_ = true;
        {
            const interrupts_held held;
            platform::cut_back_on_interrupt(target_, old_size_);
        }
        // The flush brings out a lack of room that the system only finds
        // when it writes back.
        if (copy_bytes(temp.file, target_, old.size, markup.size) &&
            platform::flush_to_disk(target_)) {
            return true;
        }
        undo();
        return false;
    }

    // Overwrites the file with the markup, then cuts it to its length. From
    // the first write on, a failure leaves the complete markup in the
    // temporary, which is then kept and named.
    bool copy(platform::temporary_file& temp, std::string& kept) {
        platform::file_status markup;
        if (!platform::status_of(temp.file, markup)) return false;
        // An interruption must not cut the copy short; a process killed
        // outright during it leaves the named temporary.
        const interrupts_held held;
        const bool named = platform::name_temporary(temp);
        appended_ = false;
        platform::cut_back_on_interrupt(platform::no_file, 0);
        bool done = copy_bytes(temp.file, target_, 0, markup.size) &&
                    platform::set_size(target_, markup.size);
        done = platform::close(target_) && done;
        target_ = platform::no_file;
        if (done) {
            close_file(temp.file);
            if (named) platform::delete_temporary(temp);
            temp.name.clear();
            platform::keep_on_interrupt();
            return true;
        }
        if (named) {
            kept = platform::temporary_path(temp);
            temp.name.clear();  // not for abandon() to remove
            platform::keep_on_interrupt();
        }
        return false;
    }

    // Back to the old size if anything was appended; closes the file.
    void undo() {
        if (appended_) {
            const interrupts_held held;
            platform::set_size(target_, old_size_);
            platform::cut_back_on_interrupt(platform::no_file, 0);
            appended_ = false;
        }
        close_file(target_);
    }

private:
    platform::file_handle target_;
    bool appended_ = false;
    std::uint64_t old_size_ = 0;
};

}  // namespace

class output_file::way {
public:
    virtual ~way() = default;
    virtual platform::file_handle handle() const = 0;
    virtual bool finish() = 0;
    // Fills `kept` when a failure leaves the markup in a named temporary.
    virtual bool commit(std::string& kept) = 0;
    virtual void abandon() = 0;
};

namespace {

// A device, FIFO or console, written in place.
class direct final : public output_file::way {
public:
    explicit direct(platform::file_handle file) : file_(file) {}
    ~direct() override { close_file(file_); }
    platform::file_handle handle() const override { return file_; }
    bool finish() override {
        // Closing reports a write the system deferred.
        const bool closed = platform::close(file_);
        file_ = platform::no_file;
        return closed;
    }
    bool commit(std::string&) override { return true; }
    void abandon() override { close_file(file_); }

private:
    platform::file_handle file_;
};

// A new file without a name until it is linked in at commit.
class new_unnamed final : public output_file::way {
public:
    new_unnamed(platform::temporary_file&& temp, const std::string& name)
        : temp_(std::move(temp)), name_(name) {}
    ~new_unnamed() override { platform::close_temporary(temp_); }
    platform::file_handle handle() const override { return temp_.file; }
    bool finish() override { return true; }
    bool commit(std::string&) override {
        if (!platform::link_temporary(temp_)) return false;
        // Closing reports a write the system deferred; the descriptor is
        // gone either way.
        const bool closed = platform::close(temp_.file);
        temp_.file = platform::no_file;
        if (!closed) platform::delete_file(name_);
        return closed;
    }
    void abandon() override { platform::close_temporary(temp_); }

private:
    platform::temporary_file temp_;
    std::string name_;
};

// A new file under a temporary name beside its own, moved to it at commit.
class new_named final : public output_file::way {
public:
    explicit new_named(platform::temporary_file&& temp) : temp_(std::move(temp)) {}
    ~new_named() override { platform::close_temporary(temp_); }
    platform::file_handle handle() const override { return temp_.file; }
    bool finish() override {
        const bool closed = platform::close(temp_.file);
        temp_.file = platform::no_file;
        return closed;
    }
    bool commit(std::string&) override {
        const interrupts_held held;
        if (!platform::move_temporary(temp_)) return false;
        platform::keep_on_interrupt();
        return true;
    }
    void abandon() override { discard(temp_); }

private:
    platform::temporary_file temp_;
};

// An existing file, rewritten in place from a complete temporary.
class rewrite_in_place final : public output_file::way {
public:
    rewrite_in_place(platform::temporary_file&& temp, platform::file_handle target)
        : temp_(std::move(temp)), target_(target) {}
    ~rewrite_in_place() override { platform::close_temporary(temp_); }
    platform::file_handle handle() const override { return temp_.file; }
    // Room before the status line, so that a full disk fails the run while
    // the old content is whole.
    bool finish() override { return target_.secure_room(temp_); }
    bool commit(std::string& kept) override { return target_.copy(temp_, kept); }
    void abandon() override {
        target_.undo();
        discard(temp_);
    }

private:
    platform::temporary_file temp_;
    copy_into_file target_;
};

// An existing file replaced by renaming a temporary beside it over it.
class replace_by_rename final : public output_file::way {
public:
    replace_by_rename(platform::temporary_file&& temp, const std::string& target)
        : temp_(std::move(temp)), target_(target) {}
    ~replace_by_rename() override { platform::close_temporary(temp_); }
    platform::file_handle handle() const override { return temp_.file; }
    bool finish() override {
        // On the disk before it takes the old file's place, and named so
        // that it can.
        const interrupts_held held;
        bool done = platform::flush_to_disk(temp_.file) && platform::name_temporary(temp_);
        if (done) platform::remove_on_interrupt(temp_);
        done = platform::close(temp_.file) && done;
        temp_.file = platform::no_file;
        return done;
    }
    bool commit(std::string& kept) override {
        if (platform::replace_with_temporary(temp_)) {
            platform::keep_on_interrupt();
            return true;
        }
        // The folder refused after all: copy into the file instead.
        copy_into_file into(platform::open_for_writing(target_));
        return platform::reopen_temporary(temp_) && into.secure_room(temp_) &&
               into.copy(temp_, kept);
    }
    void abandon() override { discard(temp_); }

private:
    platform::temporary_file temp_;
    std::string target_;
};

}  // namespace

output_file::output_file() = default;

output_file::~output_file() {
    abandon();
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
    if (platform::create_unnamed(folder, last, temp)) {
        way_ = std::make_unique<new_unnamed>(std::move(temp), name);
        return true;
    }
    const interrupts_held held;
    if (!platform::create_named(folder, last, temp)) return false;
    platform::remove_on_interrupt(temp);
    way_ = std::make_unique<new_named>(std::move(temp));
    return true;
}

bool output_file::open_existing(const std::string& name) {
    const std::string target = platform::is_symbolic_link(name) ? platform::link_target(name) : name;
    status_name_ = platform::status_name(name, target);
    // Opening it is also the test that the user may write it: a file its
    // owner made read-only stays protected, although its folder would let a
    // replacement in.
    platform::file_handle target_file = platform::open_for_writing(target);
    if (target_file == platform::no_file) return false;
    platform::file_status status;
    if (!platform::status_of(target_file, status)) {
        close_file(target_file);
        return false;
    }
    std::string folder, last;
    platform::split_name(target, folder, last);

    const interrupts_held held;
    platform::temporary_file temp;
    bool replace = false;
    if (platform::create_temporary(folder, last, temp)) {
        if (platform::rename_keeps_file(target, status)) {
            platform::copy_owner(temp.file, status);
            // Where the temporary did not get all the file has, it still
            // serves, as the source of a copy.
            replace = platform::security_matches(temp.file, target, target_file, status);
        }
    } else if (!platform::create_temporary(platform::temporary_folder(), last, temp)) {
        close_file(target_file);
        return false;
    }
    platform::remove_on_interrupt(temp);
    if (replace) {
        // Rename needs the target free of this process's handles on Windows.
        close_file(target_file);
        way_ = std::make_unique<replace_by_rename>(std::move(temp), target);
    } else {
        way_ = std::make_unique<rewrite_in_place>(std::move(temp), target_file);
    }
    return true;
}

bool output_file::open(const std::string& name, bool replace) {
    abandon();
    kept_.clear();
    status_name_ = platform::status_name(name, name);
    platform::file_status existing;
    if (!platform::status_of(name, existing)) return open_new(name);
    if (!replace) return false;
    if (existing.kind != platform::file_kind::regular) {
        const platform::file_handle file = platform::open_truncating(name);
        if (file == platform::no_file) return false;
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
    if (!way_->commit(kept_)) {
        abandon();
        return false;
    }
    way_.reset();
    return true;
}

void output_file::abandon() {
    if (!way_) return;
    way_->abandon();
    way_.reset();
}

}  // namespace genkwx
