// What the temporary file and the file rewritten in place do alike on every
// system, in terms of the system's own operations.

#include "platform/temporary_file.hpp"

#include <utility>

#include "platform/errors.hpp"

namespace genkwx::platform {

temporary_file::temporary_file(temporary_file&& other) noexcept
    : file_(std::exchange(other.file_, no_file)),
      folder_(std::move(other.folder_)),
      base_name_(std::move(other.base_name_)),
      name_(std::move(other.name_)),
      removal_(std::move(other.removal_)) {
    other.name_.clear();
}

temporary_file& temporary_file::operator=(temporary_file&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, no_file);
        folder_ = std::move(other.folder_);
        base_name_ = std::move(other.base_name_);
        name_ = std::move(other.name_);
        other.name_.clear();
        removal_ = std::move(other.removal_);
    }
    return *this;
}

std::string temporary_file::path() const {
    return name_.empty() ? std::string() : folder_.name() + name_;
}

void temporary_file::release() {
    name_.clear();
    removal_.disarm();
    close();
}

file_in_place::file_in_place(file_in_place&& other) noexcept
    : file_(std::exchange(other.file_, no_file)),
      size_(other.size_),
      old_size_(other.old_size_),
      reached_(other.reached_),
      saved_(std::move(other.saved_)),
      old_content_(std::move(other.old_content_)),
      copied_aside_(std::exchange(other.copied_aside_, false)),
      old_(other.old_),
      reserved_(std::exchange(other.reserved_, false)),
      holes_(std::move(other.holes_)) {}

namespace {

// Some file systems (vfat through FUSE) refuse to set the size a file has.
std::error_code set_size_to(file_handle file, std::uint64_t size) {
    file_status status;
    if (const std::error_code error = status_of(file, status)) return error;
    return status.size == size ? std::error_code() : set_size(file, size);
}

}  // namespace

std::error_code file_in_place::copy_from(temporary_file& source, kept_file& kept) {
    // From here on the reserved room is the markup's.
    reserved_ = false;
    // Named first, so that a process killed outright during the copy leaves
    // what is needed: the old content, or else the markup.
    temporary_file& keeper = copied_aside_ ? old_content_ : source;
    if (const std::error_code error = keeper.give_name()) return error;
    // Taken now: a failure must not need memory to name it.
    std::string kept_path = keeper.path();
    std::error_code error;
    bool put_back = false;
    {
        // An interruption must not cut the copy short, nor remove what a
        // failure keeps.
        const interrupts_held held;
        error = copy_content(source.handle(), file_, size_, old_size_, reached_);
        if (!error) {
            // Cut short, the old end is gone as well.
            if (size_ < old_size_) reached_ = old_size_;
            error = set_size_to(file_, size_);
        }
        // Writing took the set-id bits and capabilities.
        if (!error) restore_privileges(file_, saved_);
        if (!error) error = flush_to_disk(file_);
        put_back = error && copied_aside_ && !write_back();
        const std::error_code closed = platform::close(file_);
        file_ = no_file;
        if (!error) error = closed;
        if (error && !put_back && !kept_path.empty()) {
            keeper.release();
            kept.old_content = copied_aside_;
            kept.path.swap(kept_path);
        }
    }
    // The last removals: a name that stays is reported, not hidden.
    if (copied_aside_) {
        std::string aside = old_content_.path();
        if (old_content_.remove()) kept.left_behind.swap(aside);
    }
    copied_aside_ = false;
    if (!error) {
        std::string markup = source.path();
        if (source.remove() && kept.left_behind.empty()) kept.left_behind.swap(markup);
    }
    return error;
}

std::error_code file_in_place::prepare(const temporary_file& source, const directory& folder,
                                       const std::string& base_name,
                                       const std::function<void()>& waiting) {
    file_status content, old;
    if (const std::error_code error = status_of(source.handle(), content)) return error;
    // Waits for another run's copy; what that leaves is what this one keeps.
    if (const std::error_code error = lock_for_writing(file_, waiting)) return error;
    if (const std::error_code error = status_of(file_, old)) return error;
    size_ = content.size;
    old_size_ = old.size;
    old_ = old;
    saved_ = privileges_of(file_);
    // The holes a reservation would fill, so that a run that fails gives
    // them back; where they cannot be told, there are none to give.
    holes_.clear();
    const std::uint64_t covered = size_ < old_size_ ? size_ : old_size_;
    for (std::uint64_t at = 0; at < covered;) {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (next_data(file_, at, start, end)) {
            holes_.clear();
            break;
        }
        if (start > at) holes_.emplace_back(at, (start < covered ? start : covered) - at);
        if (start >= covered || end <= start) break;
        at = end;
    }
    // Asked for is as good as taken: a reservation that runs out of room
    // keeps what it got.
    reserved_ = true;
    const std::error_code reserved = reserve(file_, size_);
    if (reserved && !no_room(reserved)) {
        reserved_ = false;
        holes_.clear();
    }
    if (!reserved || no_room(reserved)) return reserved;
    // No room that holds: the old content aside, to be written back.
    std::error_code error = temporary_file::create(folder, base_name, old_content_);
    if (error) {
        directory temporary;
        error = directory::open(temporary_folder(), temporary);
        if (!error) error = temporary_file::create(temporary, base_name, old_content_);
    }
    if (error) return error;
    copied_aside_ = true;
    // On the disk before the file changes: a copy-on-write or compressing
    // file system may find the lack of room only then. Holes stay holes, so
    // that the copy takes no more room than the file.
    if (share_content(file_, old_content_.handle())) {
        std::uint64_t reached = 0;
        error = copy_content(file_, old_content_.handle(), old_size_, 0, reached);
        if (!error) error = set_size_to(old_content_.handle(), old_size_);
    }
    if (!error) error = flush_to_disk(old_content_.handle());
    // Where overwriting takes new room, putting the old content back after
    // a failure needs no more than its copy took only if the copy shares
    // the file system: elsewhere (the system's temporary folder, often
    // memory) a full disk would leave the file half rewritten. Refused
    // before the file changes; so too where the system cannot tell, as a
    // copy-on-write file system (APFS, or Btrfs in a build without the
    // system's extras) does not say so.
    bool needs_room = true;
    const std::error_code unknown = overwrite_needs_room(file_, needs_room);
    if (!error && (unknown || needs_room)) {
        file_status aside;
        error = status_of(old_content_.handle(), aside);
        if (!error && aside.device != old.device) {
            error = std::make_error_code(std::errc::no_space_on_device);
        }
    }
    if (error) {
        old_content_.discard();
        copied_aside_ = false;
    }
    return error;
}

std::error_code file_in_place::write_back() {
    // Only what the copy may have reached, hole for hole: those blocks are
    // the file's now, so that putting them back takes no new room.
    const std::uint64_t reach = reached_ < old_size_ ? reached_ : old_size_;
    std::error_code error = share_content(old_content_.handle(), file_);
    if (error) {
        std::uint64_t reached = 0;
        error = copy_content(old_content_.handle(), file_, reach, reach, reached);
    }
    if (!error) error = set_size_to(file_, old_size_);
    // What the process may not give back (a capability, as its owner) it
    // could not have kept either way.
    if (!error) restore_privileges(file_, saved_);
    if (!error) error = flush_to_disk(file_);
    return error;
}

void file_in_place::give_back_reservation() {
    // Cutting a file to its own size frees the blocks past its end (a hole
    // punched there is ignored); both count as changes, so its time is put
    // back.
    if (size_ > old_size_) (void)set_size(file_, old_size_);
    for (const auto& hole : holes_) (void)punch_hole(file_, hole.first, hole.second);
    (void)set_modified(file_, old_);
    holes_.clear();
    reserved_ = false;
}

void file_in_place::undo() {
    if (reserved_ && file_ != no_file) give_back_reservation();
    if (copied_aside_) old_content_.discard();
    copied_aside_ = false;
    if (file_ != no_file) platform::close(file_);
    file_ = no_file;
}

}  // namespace genkwx::platform
