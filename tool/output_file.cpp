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

// A temporary of this run, and its registration for removal on a signal.
// The destructor closes it and gives up the registration; removing its name
// is discard()'s.
class temporary {
public:
    temporary() = default;
    explicit temporary(platform::temporary_file&& file) : file_(std::move(file)) {}
    temporary(temporary&& other) noexcept : file_(other.file_), slot_(other.slot_) {
        other.file_ = platform::temporary_file();
        other.slot_ = -1;
    }
    temporary& operator=(temporary&&) = delete;
    ~temporary() {
        keep();
        platform::close_temporary(file_);
    }

    platform::temporary_file& file() { return file_; }
    platform::file_handle handle() const { return file_.file; }
    bool named() const { return !file_.name.empty(); }

    // With interrupts held.
    bool create(const std::string& folder, const std::string& last) {
        return platform::create_temporary(folder, last, file_) ||
               platform::create_temporary(platform::temporary_folder(), last, file_);
    }
    void watch() {
        keep();
        slot_ = platform::remove_on_interrupt(file_);
    }
    void keep() {
        platform::keep_on_interrupt(slot_);
        slot_ = -1;
    }
    // Gives it a name, registered for removal, so that a process killed
    // outright leaves it.
    bool name() {
        const interrupts_held held;
        if (!platform::name_temporary(file_)) return false;
        watch();
        return true;
    }
    // Leaves it where it is, for the user: its path.
    std::string keep_for_user() {
        std::string path = platform::temporary_path(file_);
        keep();
        file_.name.clear();
        return path;
    }
    // Removes its name, if it has one, and closes it.
    void discard() {
        const interrupts_held held;
        close_file(file_.file);
        if (named()) platform::delete_temporary(file_);
        keep();
        platform::close_temporary(file_);
        file_ = platform::temporary_file();
    }

private:
    platform::temporary_file file_;
    int slot_ = -1;
};

// Copies the first `size` bytes of `source` over those of `target`.
bool copy_bytes(platform::file_handle source, platform::file_handle target, std::uint64_t size) {
    if (!platform::seek(source, 0)) return false;
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::ptrdiff_t n = platform::read(source, buffer.data(), buffer.size());
        if (n <= 0) return false;
        const auto count = static_cast<std::size_t>(n);
        if (!platform::write_all_at(target, buffer.data(), count, copied)) return false;
        copied += count;
    }
    return copied == size;
}

// Some file systems (vfat through FUSE) refuse to set the size a file has.
bool set_size_to(platform::file_handle file, std::uint64_t size) {
    platform::file_status status;
    if (!platform::status_of(file, status)) return false;
    return status.size == size || platform::set_size(file, size);
}

// The markup copied into an existing file, which keeps its identity. One
// copy at a time: other runs wait for this one's lock. Before the first old
// byte is overwritten, room for the markup is reserved where the file system
// keeps a reservation through an overwrite; elsewhere the old content is
// copied into a temporary first, and written back if the copy fails.
class copy_into_file {
public:
    copy_into_file(platform::file_handle target, const std::string& folder, const std::string& last)
        : target_(target), folder_(folder), last_(last) {}
    copy_into_file(const copy_into_file&) = delete;
    copy_into_file& operator=(const copy_into_file&) = delete;
    ~copy_into_file() { undo(); }

    // Every step that can fail while the file is as it was.
    bool prepare(temporary& markup) {
        platform::file_status content, old;
        if (!platform::status_of(markup.handle(), content)) return false;
        // Waits for another run's copy; what it leaves is what this one keeps.
        if (!platform::lock_for_writing(target_) || !platform::status_of(target_, old)) {
            return false;
        }
        size_ = content.size;
        old_size_ = old.size;
        saved_ = platform::privileges_of(target_);
        switch (platform::reserve(target_, size_)) {
        case platform::reservation::made:
            return true;
        case platform::reservation::no_room:
            return false;
        case platform::reservation::not_possible:
            break;
        }
        {
            const interrupts_held held;
            if (!backup_.create(folder_, last_)) return false;
            backup_.watch();
        }
        has_backup_ = true;
        // On the disk before the file changes: a copy-on-write or
        // compressing file system may find the lack of room only then.
        if (platform::copy_content(target_, backup_.handle(), old_size_) &&
            platform::flush_to_disk(backup_.handle())) {
            return true;
        }
        backup_.discard();
        has_backup_ = false;
        return false;
    }

    // Overwrites the file with the markup and cuts it to its length. A
    // failure puts the old content back; where even that fails, `kept` names
    // the file that holds it (or, where room was reserved and the disk
    // failed, the markup).
    bool copy(temporary& markup, output_file::kept_file& kept) {
        // Named first, so that a process killed outright during the copy
        // leaves what is needed: the old content, or else the markup.
        temporary& keeper = has_backup_ ? backup_ : markup;
        if (!keeper.name()) return false;
        bool done = false;
        bool put_back = false;
        {
            // An interruption must not cut the copy short, nor remove what
            // a failure keeps.
            const interrupts_held held;
            done = copy_bytes(markup.handle(), target_, size_) && set_size_to(target_, size_);
            // Writing took the set-id bits and capabilities.
            if (done) platform::restore_privileges(target_, saved_);
            done = done && platform::flush_to_disk(target_);
            put_back = !done && has_backup_ && write_back();
            done = platform::close(target_) && done;
            target_ = platform::no_file;
            if (!done && !put_back && keeper.named()) {
                kept.path = keeper.keep_for_user();
                kept.old_content = has_backup_;
            }
        }
        if (has_backup_) backup_.discard();
        has_backup_ = false;
        if (done) markup.discard();
        return done;
    }

    // Closes the file; removes the copy of its old content.
    void undo() {
        if (has_backup_) backup_.discard();
        has_backup_ = false;
        close_file(target_);
    }

private:
    bool write_back() {
        return platform::copy_content(backup_.handle(), target_, old_size_) &&
               set_size_to(target_, old_size_) && platform::restore_privileges(target_, saved_) &&
               platform::flush_to_disk(target_);
    }

    platform::file_handle target_;
    std::string folder_;
    std::string last_;
    std::uint64_t size_ = 0;
    std::uint64_t old_size_ = 0;
    platform::privileges saved_;
    temporary backup_;
    bool has_backup_ = false;
};

// The output's name taken by another file meanwhile.
bool name_taken(const platform::temporary_file& temp) {
    platform::file_status status;
    return platform::status_of(temp.folder + temp.last, status);
}

// Takes back a new output this run has put at its name, unless something
// else has taken the name since.
void withdraw(const platform::temporary_file& temp, const platform::file_status& ours) {
    const std::string name = temp.folder + temp.last;
    platform::file_status now;
    if (platform::status_of(name, now) && platform::same_file(now, ours)) {
        platform::delete_file(name);
    }
}

}  // namespace

class output_file::way {
public:
    virtual ~way() = default;
    virtual platform::file_handle handle() const = 0;
    virtual bool finish() = 0;
    // After a failed finish(): whether another file took the name.
    virtual bool name_taken() const { return false; }
    // Fills `kept` when a failure leaves a file for the user.
    virtual bool commit(kept_file& kept) = 0;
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
    bool commit(output_file::kept_file&) override { return true; }
    void abandon() override { close_file(file_); }

private:
    platform::file_handle file_;
};

// A new file without a name, linked in by finish(), before the status line:
// a run that loses the name to another file says so instead. Should the
// status line fail, the name is taken back.
class new_unnamed final : public output_file::way {
public:
    explicit new_unnamed(temporary&& temp) : temp_(std::move(temp)) {}
    platform::file_handle handle() const override { return temp_.handle(); }
    bool finish() override {
        if (!platform::link_temporary(temp_.file())) {
            taken_ = genkwx::name_taken(temp_.file());
            return false;
        }
        // What is at the name now, which a file system that could not link
        // it got as a copy.
        linked_ = platform::status_of(temp_.handle(), ours_);
        if (!linked_) {
            platform::delete_file(temp_.file().folder + temp_.file().last);
            return false;
        }
        // Closing reports a write the system deferred; the descriptor is
        // gone either way.
        const bool closed = platform::close(temp_.file().file);
        temp_.file().file = platform::no_file;
        return closed;
    }
    bool name_taken() const override { return taken_; }
    bool commit(output_file::kept_file&) override {
        linked_ = false;
        return true;
    }
    void abandon() override {
        if (linked_) withdraw(temp_.file(), ours_);
        linked_ = false;
        temp_.discard();
    }

private:
    temporary temp_;
    platform::file_status ours_;
    bool linked_ = false;
    bool taken_ = false;
};

// A new file under a temporary name beside its own, moved to it by finish().
class new_named final : public output_file::way {
public:
    explicit new_named(temporary&& temp) : temp_(std::move(temp)) {}
    platform::file_handle handle() const override { return temp_.handle(); }
    bool finish() override {
        platform::file_status ours;
        const bool known = platform::status_of(temp_.handle(), ours);
        const bool closed = platform::close(temp_.file().file);
        temp_.file().file = platform::no_file;
        if (!known || !closed) return false;
        const interrupts_held held;
        if (!platform::move_temporary(temp_.file())) {
            taken_ = genkwx::name_taken(temp_.file());
            return false;
        }
        temp_.keep();
        moved_ = true;
        ours_ = ours;
        return true;
    }
    bool name_taken() const override { return taken_; }
    bool commit(output_file::kept_file&) override {
        moved_ = false;
        return true;
    }
    void abandon() override {
        if (moved_) withdraw(temp_.file(), ours_);
        moved_ = false;
        temp_.discard();
    }

private:
    temporary temp_;
    platform::file_status ours_;
    bool moved_ = false;
    bool taken_ = false;
};

// An existing file, rewritten in place from a complete temporary.
class rewrite_in_place final : public output_file::way {
public:
    rewrite_in_place(temporary&& temp, platform::file_handle target, const std::string& folder,
                     const std::string& last)
        : temp_(std::move(temp)), target_(target, folder, last) {}
    platform::file_handle handle() const override { return temp_.handle(); }
    // Before the status line, so that a lack of room fails the run while
    // the old content is whole.
    bool finish() override { return target_.prepare(temp_); }
    bool commit(output_file::kept_file& kept) override { return target_.copy(temp_, kept); }
    void abandon() override {
        target_.undo();
        temp_.discard();
    }

private:
    temporary temp_;
    copy_into_file target_;
};

// An existing file replaced by renaming a temporary beside it over it. The
// temporary is given the file's owner, attributes and mode again once its
// content is written, which takes set-id bits and capabilities; where it
// then no longer has all the file has, the file is rewritten in place.
class replace_by_rename final : public output_file::way {
public:
    replace_by_rename(temporary&& temp, const std::string& target, const std::string& folder,
                      const std::string& last, const platform::file_status& status)
        : temp_(std::move(temp)), target_(target), folder_(folder), last_(last),
          status_(status) {}
    platform::file_handle handle() const override { return temp_.handle(); }
    bool finish() override {
        platform::file_handle like = platform::open_for_rewriting(target_);
        if (like == platform::no_file) return false;
        platform::copy_owner(temp_.handle(), like, status_);
        if (!platform::security_matches(temp_.handle(), target_, like, status_)) {
            into_ = std::make_unique<copy_into_file>(like, folder_, last_);
            return into_->prepare(temp_);
        }
        // Rename needs the target free of this process's handles on Windows.
        close_file(like);
        // On the disk before it takes the old file's place, and named so
        // that it can.
        bool done = platform::flush_to_disk(temp_.handle()) && temp_.name();
        done = platform::close(temp_.file().file) && done;
        temp_.file().file = platform::no_file;
        return done;
    }
    bool commit(output_file::kept_file& kept) override {
        if (into_) return into_->copy(temp_, kept);
        if (platform::replace_with_temporary(temp_.file())) {
            temp_.keep();
            return true;
        }
        // The folder refused after all: copy into the file instead.
        copy_into_file into(platform::open_for_rewriting(target_), folder_, last_);
        return platform::reopen_temporary(temp_.file()) && into.prepare(temp_) &&
               into.copy(temp_, kept);
    }
    void abandon() override {
        if (into_) into_->undo();
        temp_.discard();
    }

private:
    temporary temp_;
    std::string target_;
    std::string folder_;
    std::string last_;
    platform::file_status status_;
    std::unique_ptr<copy_into_file> into_;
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
    platform::temporary_file file;
    if (platform::create_unnamed(folder, last, file)) {
        way_ = std::make_unique<new_unnamed>(temporary(std::move(file)));
        return true;
    }
    const interrupts_held held;
    if (!platform::create_named(folder, last, file)) return false;
    temporary temp(std::move(file));
    temp.watch();
    way_ = std::make_unique<new_named>(std::move(temp));
    return true;
}

bool output_file::open_existing(const std::string& name) {
    const std::string target = platform::is_symbolic_link(name) ? platform::link_target(name) : name;
    status_name_ = platform::status_name(name, target);
    // Opening it is also the test that the user may write it: a file its
    // owner made read-only stays protected, although its folder would let a
    // replacement in.
    platform::file_handle target_file = platform::open_for_rewriting(target);
    if (target_file == platform::no_file) return false;
    platform::file_status status;
    if (!platform::status_of(target_file, status)) {
        close_file(target_file);
        return false;
    }
    std::string folder, last;
    platform::split_name(target, folder, last);

    const interrupts_held held;
    temporary temp;
    bool replace = false;
    if (platform::create_temporary(folder, last, temp.file())) {
        if (platform::rename_keeps_file(target, status)) {
            platform::copy_owner(temp.handle(), target_file, status);
            // Where the temporary did not get all the file has, it still
            // serves, as the source of a copy.
            replace = platform::security_matches(temp.handle(), target, target_file, status);
        }
    } else if (!platform::create_temporary(platform::temporary_folder(), last, temp.file())) {
        close_file(target_file);
        return false;
    }
    temp.watch();
    if (replace) {
        close_file(target_file);
        way_ = std::make_unique<replace_by_rename>(std::move(temp), target, folder, last, status);
    } else {
        way_ = std::make_unique<rewrite_in_place>(std::move(temp), target_file, folder, last);
    }
    return true;
}

bool output_file::open(const std::string& name, bool replace) {
    abandon();
    kept_ = kept_file();
    name_taken_ = false;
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
    name_taken_ = way_->name_taken();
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
