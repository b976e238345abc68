#include "platform/output_file.hpp"

#include "platform/file_in_place.hpp"
#include "platform/interrupts.hpp"
#include "platform/rename_keeps.hpp"

#include <utility>

namespace genkwx::platform {

class pending_output::strategy {
public:
    virtual ~strategy() = default;
    virtual file_handle handle() const = 0;
    [[nodiscard]] virtual std::error_code publish() = 0;
    // Fills `kept` when a failure leaves a file for the user.
    [[nodiscard]] virtual std::error_code commit(kept_file& kept) = 0;
    // After a commit: drops what would undo it, telling in `kept` a name
    // that stays. Destroying a strategy undoes what it still can.
    virtual void finish(kept_file& /*kept*/) {}
    // A new output's temporary, whole and unpublished, handed over so that
    // its markup can go where the name now leads; false for any other.
    virtual bool take_temporary(temporary_file& /*taken*/) { return false; }
};

using folder_hold = std::shared_ptr<const directory>;

namespace {

// What a name's open gives when it led elsewhere than at its lookup.
[[nodiscard]] std::error_code led_elsewhere() {
    return std::make_error_code(std::errc::no_such_file_or_directory);
}

// Whether `status` is an empty file of mode 0 that this process's open as
// `>` may just have made, the name having gone meanwhile.
bool made_by_open(const file_status& status) {
    return status.kind == file_kind::regular && status.size == 0 && status.links == 1 &&
           (status.mode & 07777) == 0;
}

// `base_name` opened in `folder` (by `open`), kept only if it is the file
// `found` at the lookup; an empty file the open made where the name had
// gone is removed again, while the name still leads to it.
template <typename Open>
[[nodiscard]] std::error_code open_checked_against(const directory& folder,
                                                   const std::string& base_name,
                                                   const file_status& found, bool may_create,
                                                   Open open, file_handle& file) {
    file = no_file;
    file_handle opened = no_file;
    if (const std::error_code error = open(opened)) return error;
    file_status status;
    std::error_code error = status_of(opened, status);
    // Windows gives consoles, pipes and NUL no identity at all: there the
    // kind alone can tell, as no file on a disk lacks one.
    const bool same = same_file(status, found) ||
                      (!status.identified && !found.identified &&
                       status.kind != file_kind::regular);
    // A file made where the last one was removed may well get its number
    // back: its kind and permissions tell it from the one found.
    if (!error && (!same || status.kind != found.kind ||
                   (status.mode & 07777) != (found.mode & 07777))) {
        if (may_create && made_by_open(status)) {
            file_status named;
            if (!folder.status_of(base_name, false, named) && same_file(named, status)) {
                // Ours and empty; a leftover is the one thing the caller
                // cannot report, and a failed removal leaves nothing of
                // value behind.
                (void)folder.remove(base_name);
            }
        }
        error = led_elsewhere();
    }
    if (error) {
        // Read-only use so far: its close has nothing to report.
        (void)platform::close(opened);
        return error;
    }
    file = opened;
    return {};
}

[[nodiscard]] std::error_code open_found(const directory& folder, const std::string& base_name,
                                         const file_status& found, bool follow_links,
                                         file_handle& file) {
    return open_checked_against(
        folder, base_name, found, !follow_links,
        [&](file_handle& opened) {
            return folder.open_for_writing(base_name, follow_links, opened);
        },
        file);
}

// A device, FIFO or console, written in place.
class direct final : public pending_output::strategy {
public:
    explicit direct(file_handle file) : file_(file) {}
    ~direct() override {
        // An abandoned run: what the device was given is reported by the
        // failure that abandoned it.
        if (file_ != no_file) (void)platform::close(file_);
    }
    file_handle handle() const override { return file_; }
    std::error_code publish() override {
        // Closing reports a write the system deferred.
        return platform::close(std::exchange(file_, no_file));
    }
    // Written as it went: nothing to undo.
    std::error_code commit(kept_file&) override { return {}; }

private:
    file_handle file_;
};

// A new file without a name until it is linked in, or under a temporary
// name beside its own until it is moved there; never over anything that
// took the name meanwhile. Both before the status line, so that a run that
// loses the name says so; should the status line then fail, the name is
// taken back, unless something else has taken it since.
class new_file final : public pending_output::strategy {
public:
    new_file(temporary_file&& temp, folder_hold folder, std::string base_name)
        : temp_(std::move(temp)), folder_(std::move(folder)), base_name_(std::move(base_name)) {}
    ~new_file() override {
        if (!published_) return;
        file_status now;
        if (!folder_->status_of(base_name_, false, now) && same_file(now, ours_)) {
            // Taking a name back is the best this can do; a name that stays
            // is the run's output, which the caller reports as failed.
            (void)folder_->remove(base_name_);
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
    // In place; a second name that publishing could not remove is told.
    // The name stays taken back on abandon until finish().
    std::error_code commit(kept_file& kept) override {
        kept.left_behind = temp_.left_behind();
        return {};
    }
    void finish(kept_file&) override { published_ = false; }
    bool take_temporary(temporary_file& taken) override {
        if (published_) return false;
        taken = std::move(temp_);
        return true;
    }

private:
    temporary_file temp_;
    folder_hold folder_;
    std::string base_name_;
    file_status ours_;
    bool published_ = false;
};

// An existing file, rewritten in place from a complete temporary.
class rewrite_in_place final : public pending_output::strategy {
public:
    rewrite_in_place(temporary_file&& temp, file_in_place&& target, folder_hold folder,
                     std::string base_name, std::function<void()> waiting)
        : temp_(std::move(temp)), target_(std::move(target)), folder_(std::move(folder)),
          base_name_(std::move(base_name)), waiting_(std::move(waiting)) {}
    file_handle handle() const override { return temp_.handle(); }
    // Before the status line, so that a full disk fails the run while the
    // old content is whole.
    std::error_code publish() override {
        return target_.prepare(temp_, *folder_, base_name_, waiting_);
    }
    std::error_code commit(kept_file& kept) override { return target_.copy_from(temp_, kept); }

private:
    temporary_file temp_;
    file_in_place target_;
    folder_hold folder_;
    std::string base_name_;
    std::function<void()> waiting_;
};

// An existing file replaced by renaming a temporary beside it over it. Once
// its content is written, which takes set-id bits and capabilities, the
// temporary is given what the file has again; where it then lacks any of
// it, the file is rewritten in place after all.
class replace_by_rename final : public pending_output::strategy {
public:
    replace_by_rename(temporary_file&& temp, file_in_place&& target, folder_hold folder,
                      std::string base_name, const file_status& status,
                      std::function<void()> waiting)
        : temp_(std::move(temp)), target_(std::move(target)), folder_(std::move(folder)),
          base_name_(std::move(base_name)), status_(status), waiting_(std::move(waiting)) {}
    file_handle handle() const override { return temp_.handle(); }
    std::error_code publish() override {
        if (!rename_still_keeps(temp_, target_.handle(), status_)) {
            in_place_ = true;
            return target_.prepare(temp_, *folder_, base_name_, waiting_);
        }
        // On the disk before it takes the old file's place, and named so
        // that it can; its identity taken from the open file.
        std::error_code error = flush_to_disk(temp_.handle());
        if (!error) error = status_of(temp_.handle(), ours_);
        if (!error) error = temp_.give_name();
        const std::error_code closed = temp_.close();
        return error ? error : closed;
    }
    std::error_code commit(kept_file& kept) override {
        if (in_place_) return target_.copy_from(temp_, kept);
        // Windows renames only over a file this process holds no handle of.
        target_.undo();
        hold_old_file();
        if (!temp_.replace()) {
            committed_ = true;
            return {};
        }
        if (drop_old_file()) kept.left_behind = folder_->name() + old_name_;
        // The folder refused after all: copy into the file instead, if its
        // name still leads to the same file.
        file_handle file = no_file;
        if (const std::error_code error = open_found(*folder_, base_name_, status_, false, file)) {
            return error;
        }
        file_in_place into(file);
        if (const std::error_code error = temp_.reopen_for_reading()) return error;
        if (const std::error_code error = into.prepare(temp_, *folder_, base_name_, waiting_)) {
            return error;
        }
        return into.copy_from(temp_, kept);
    }

    void finish(kept_file& kept) override {
        committed_ = false;
        if (drop_old_file()) kept.left_behind = folder_->name() + old_name_;
    }
    ~replace_by_rename() override {
        file_status now;
        if (committed_ && !old_name_.empty() && !folder_->status_of(base_name_, false, now) &&
            same_file(now, ours_)) {
            // The old file back at its name, over the markup, in one step;
            // where that fails the markup stays, and so does the old file's
            // second name, which abandoning has no way to report.
            if (!folder_->rename(old_name_, base_name_)) {
                old_name_.clear();
                removal_.disarm();
                return;
            }
        }
        (void)drop_old_file();  // as above: abandoning reports nothing
    }

private:
    // The old file kept under a second name of its own beside it until
    // finish(), so that abandoning after the commit can put it back; only
    // where the file system gives files second names (elsewhere the commit
    // cannot be undone), and only if the name still led to the file found.
    void hold_old_file() {
        const interrupts_held held;
        std::string taken;
        const auto link = [this](const std::string& candidate) {
            return folder_->link(base_name_, candidate);
        };
        if (take_unique_name(base_name_, link, taken)) return;
        old_name_ = taken;
        file_status held_file;
        // POSIX only: a system without second names never gets here.
        if (folder_->status_of(old_name_, false, held_file) || !same_file(held_file, status_) ||
            removal_.arm(folder_->handle(), old_name_)) {
            (void)drop_old_file();  // a name that stays is told by finish()
        }
    }
    // Whether a second name stays.
    [[nodiscard]] bool drop_old_file() {
        if (old_name_.empty()) return false;
        const interrupts_held held;
        if (folder_->remove(old_name_)) return true;
        old_name_.clear();
        removal_.disarm();
        return false;
    }

    temporary_file temp_;
    file_in_place target_;
    folder_hold folder_;
    std::string base_name_;
    file_status status_;
    std::function<void()> waiting_;
    bool in_place_ = false;
    file_status ours_;
    bool committed_ = false;
    std::string old_name_;  // the old file's second name; empty: none
    removal_on_interrupt removal_;
};

}  // namespace

std::error_code output_folder::open_of(const std::string& name, output_folder& made,
                                       std::string& base_name) {
    auto folder = std::make_shared<directory>();
    if (const std::error_code error = directory::open_of(name, *folder, base_name)) return error;
    // A name that ends in a separator names its folder.
    if (base_name.empty()) base_name = ".";
    made.directory_ = std::move(folder);
    return {};
}

std::error_code output_folder::open(const std::string& folder, output_folder& made) {
    auto opened = std::make_shared<directory>();
    if (const std::error_code error = directory::open(folder, *opened)) return error;
    made.directory_ = std::move(opened);
    return {};
}

output_folder output_folder::of(directory&& folder) {
    output_folder made;
    made.directory_ = std::make_shared<directory>(std::move(folder));
    return made;
}

pending_output::pending_output() = default;
pending_output::pending_output(pending_output&&) noexcept = default;
pending_output& pending_output::operator=(pending_output&& other) noexcept {
    if (this != &other) {
        abandon();
        folder_ = std::move(other.folder_);
        base_name_ = std::move(other.base_name_);
        status_ = other.status_;
        exists_ = other.exists_;
        link_ = other.link_;
        replaced_ = other.replaced_;
        looked_ = other.looked_;
        replace_ = other.replace_;
        strategy_ = std::move(other.strategy_);
        kept_ = std::move(other.kept_);
        waiting_ = std::move(other.waiting_);
    }
    return *this;
}

pending_output::~pending_output() {
    abandon();
}

void pending_output::start(const output_folder& folder, const std::string& base_name,
                           bool looked) {
    abandon();
    exists_ = false;
    status_ = file_status();
    folder_ = folder.shared();
    base_name_ = base_name.empty() ? std::string(".") : base_name;
    looked_ = looked;
}

std::error_code pending_output::find(const output_folder& folder, const std::string& base_name) {
    start(folder, base_name, true);
    if (!folder_) return std::make_error_code(std::errc::bad_file_descriptor);
    return look();
}

std::error_code pending_output::look() {
    exists_ = false;
    status_ = file_status();
    const std::error_code error = folder_->status_of(base_name_, true, status_);
    // The one answer that no strategy gets past: no name of this length can
    // be made or opened here.
    if (error == std::errc::filename_too_long) return error;
    // Something has the name that the system will not follow (a link in a
    // shared folder, a loop): refused for the reason `>` would be, rather
    // than taken for a free name.
    file_status own;
    if (error && error != std::errc::no_such_file_or_directory &&
        !folder_->status_of(base_name_, false, own)) {
        return error;
    }
    exists_ = !error;
    return {};
}

void pending_output::expect_new(const output_folder& folder, const std::string& base_name) {
    start(folder, base_name, false);
}

file_handle pending_output::handle() const {
    return strategy_ ? strategy_->handle() : no_file;
}

std::error_code pending_output::open_new(bool look) {
    if (base_name_ == "." || base_name_ == "..") {
        return std::make_error_code(std::errc::is_a_directory);
    }
    // Only where nothing at all has the name: a dangling link is no place
    // for a new file. Publishing refuses such a name too; looking here
    // refuses it before anything is written, and lets the caller look
    // again for a file that appeared meanwhile.
    file_status own;
    if (look && !folder_->status_of(base_name_, false, own)) {
        return std::make_error_code(std::errc::file_exists);
    }
    temporary_file temp;
    if (temporary_file::create_unnamed(*folder_, base_name_, temp)) {
        if (const std::error_code error =
                temporary_file::create_named(*folder_, base_name_, temp)) {
            return error;
        }
    }
    strategy_ = std::make_unique<new_file>(std::move(temp), folder_, base_name_);
    return {};
}

std::error_code pending_output::open_direct() {
    file_handle file = no_file;
    const auto open_own = [this](bool follow_links, file_handle& opened) {
        return open_checked_against(
            *folder_, base_name_, status_, !follow_links,
            [this, follow_links](file_handle& handle) {
                return folder_->open_directly(base_name_, follow_links, handle);
            },
            opened);
    };
    std::error_code error = open_own(false, file);
    if (error == std::errc::too_many_symbolic_link_levels) error = open_own(true, file);
    if (error) return error;
    strategy_ = std::make_unique<direct>(file);
    return {};
}

namespace {

// How many links a chain may have, as the kernels allow.
constexpr int link_chain_limit = 40;

// Where the chain of links from `base_name` in `folder` ends: the folder
// that holds its last target, each opened by the system from the folder of
// the link that names it, and the target's name in it.
[[nodiscard]] std::error_code end_of_links(folder_hold folder, std::string base_name,
                                           folder_hold& end_folder, std::string& end_name) {
    for (int hop = 0; hop < link_chain_limit; ++hop) {
        std::string target;
        const std::error_code error = folder->read_link(base_name, target);
        if (error == std::errc::invalid_argument) {
            end_folder = std::move(folder);
            end_name = std::move(base_name);
            return {};
        }
        if (error) return error;
        std::string within, last;
        split_name(target, within, last);
        if (last.empty() || last == "." || last == "..") {
            return std::make_error_code(std::errc::is_a_directory);
        }
        if (!within.empty()) {
            auto next = std::make_shared<directory>();
            if (const std::error_code failed = folder->open_within(within, *next)) return failed;
            folder = std::move(next);
        }
        base_name = std::move(last);
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

}  // namespace

std::error_code pending_output::open_existing() {
    // Opening it is also the test that the user may write it: a file its
    // owner made read-only stays protected, although its folder would let a
    // replacement in; and opened as `>` would, so that the kernel's
    // protection of other users' files in shared folders refuses what it
    // refuses `>`, before any strategy replaces the file. A link is
    // followed by the system first, with the protections it gives links in
    // shared folders, never by a name this process resolved alone.
    file_handle target_file = no_file;
    std::error_code error = open_found(*folder_, base_name_, status_, false, target_file);
    const bool link = error == std::errc::too_many_symbolic_link_levels;
    if (link) error = open_found(*folder_, base_name_, status_, true, target_file);
    if (error) return error;
    link_ = link;
    folder_hold where = folder_;
    std::string name = base_name_;
    bool own_name = !link;
    if (link) {
        // The target replaced whole beside itself, as any file, where its
        // folder is reached from the link's and its own name there opens
        // the file the link opened; rewritten through the link otherwise.
        folder_hold end_folder;
        std::string end_name;
        file_handle beside = no_file;
        if (!end_of_links(folder_, base_name_, end_folder, end_name) &&
            !open_found(*end_folder, end_name, status_, false, beside)) {
            // Opened for reading only so far: nothing to report.
            (void)platform::close(std::exchange(target_file, beside));
            where = std::move(end_folder);
            name = std::move(end_name);
            own_name = true;
        }
    }
    file_in_place in_place(target_file);
    const file_status& status = status_;

    temporary_file temp;
    bool replace = false;
    if (!temporary_file::create(*where, name, temp)) {
        // Where the temporary did not get all the file has, it still
        // serves, as the source of a copy.
        replace = own_name && rename_keeps(temp, target_file, status);
    } else {
        directory temporary;
        error = directory::open(temporary_folder(), temporary);
        if (!error) error = temporary_file::create(temporary, name, temp);
        if (error) return error;
    }
    if (replace) {
        strategy_ = std::make_unique<replace_by_rename>(std::move(temp), std::move(in_place),
                                                        where, name, status, waiting_);
    } else {
        // Whether a rewrite can keep the promise for this file at all,
        // asked before the first input byte is read.
        if (const std::error_code refused = in_place.check(*where)) return refused;
        strategy_ = std::make_unique<rewrite_in_place>(std::move(temp), std::move(in_place),
                                                       where, name, waiting_);
    }
    return {};
}

std::error_code pending_output::open(bool replace) {
    abandon();
    kept_ = kept_file();
    link_ = false;
    replaced_ = false;
    if (!folder_ || !folder_->is_open()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    replace_ = replace;
    std::error_code error;
    if (!exists_) {
        error = open_new(looked_ || replace);
        // Something took the name since the lookup (a dangling link had it
        // all along).
        file_status now;
        replaced_ = error == std::errc::file_exists && !folder_->status_of(base_name_, true, now);
        return error;
    }
    if (!replace) return std::make_error_code(std::errc::file_exists);
    error = status_.kind == file_kind::regular ? open_existing() : open_direct();
    // Also the system's answer where the name had gone by the open.
    replaced_ = error == std::errc::no_such_file_or_directory;
    return error;
}

std::error_code pending_output::publish() {
    if (!strategy_) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code error = strategy_->publish();
    // Another program made the name since the lookup (a second run with
    // --overwrite, say): with leave to replace, what it made is replaced as
    // if the lookup had found it, as `>` would have.
    if (error == std::errc::file_exists && replace_ && !exists_) error = take_over_name();
    if (error) abandon();
    return error;
}

std::error_code pending_output::take_over_name() {
    temporary_file written;
    if (!strategy_->take_temporary(written)) return std::make_error_code(std::errc::file_exists);
    strategy_.reset();
    // Publishing closed a named temporary; its markup is read back from it.
    if (written.handle() == no_file) {
        if (const std::error_code error = written.reopen_for_reading()) return error;
    }
    file_status markup;
    if (const std::error_code error = status_of(written.handle(), markup)) return error;
    if (const std::error_code error = look()) return error;
    // Gone again: the name is free for the markup after all.
    if (!exists_) return std::make_error_code(std::errc::file_exists);
    // Whatever took it is opened as one found at the lookup, its kind, the
    // user's leave and the kernel's protections deciding the way.
    std::error_code error = status_.kind == file_kind::regular ? open_existing() : open_direct();
    if (error) return error;
    std::uint64_t reached = 0;
    error = seek(written.handle(), 0);
    if (!error) {
        error = copy_content(written.handle(), strategy_->handle(), markup.size, 0, reached);
    }
    if (!error) error = strategy_->publish();
    return error;
}

std::error_code pending_output::commit() {
    if (!strategy_) return std::make_error_code(std::errc::bad_file_descriptor);
    const std::error_code error = strategy_->commit(kept_);
    // A failed commit left things as they were, or kept a file: nothing
    // more to undo.
    if (error) strategy_.reset();
    return error;
}

void pending_output::finish() {
    if (!strategy_) return;
    strategy_->finish(kept_);
    strategy_.reset();
}

void pending_output::abandon() {
    strategy_.reset();
}

std::error_code output_file::find(const std::string& name) {
    pending_.abandon();
    std::string base_name;
    if (const std::error_code error = output_folder::open_of(name, folder_, base_name)) {
        return error;
    }
    return pending_.find(folder_, base_name);
}

std::error_code output_file::commit() {
    const std::error_code error = pending_.commit();
    if (!error) pending_.finish();
    return error;
}

}  // namespace genkwx::platform
