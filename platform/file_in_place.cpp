// The file rewritten in place, the same on every system, in terms of the
// system's own operations.

#include "platform/file_in_place.hpp"

#include <utility>

#include "platform/errors.hpp"
#include "platform/interrupts.hpp"
#include "platform/refusals.hpp"

namespace genkwx::platform {

file_in_place::file_in_place(file_in_place&& other) noexcept
    : file_(std::move(other.file_)),
      way_(other.way_),
      needs_room_(other.needs_room_),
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
[[nodiscard]] std::error_code set_size_to(file_handle file, std::uint64_t size) {
    file_status status;
    if (const std::error_code error = status_of(file, status)) return error;
    return status.size == size ? std::error_code() : set_size(file, size);
}

// Set-id bits and capabilities back after a write took them. Where the
// system does not let this process give them (a file it does not own, a
// capability without the right to set one), it took them exactly as `>`
// would have: the kernel's rule, not a failure. Anything else is one.
[[nodiscard]] std::error_code give_back_privileges(file_handle file, const privileges& saved) {
    const std::error_code error = restore_privileges(file, saved);
    if (error == std::errc::operation_not_permitted) return {};
    return error;
}

// Past a hole that runs to the file's end, the block holding the end: a
// reservation filled it, and a hole punched only to the unaligned end
// leaves it. Generous, since past the end there is nothing to lose.
constexpr std::uint64_t block_bound = 64 * 1024;

std::uint64_t aligned_end(std::uint64_t end) {
    return (end + block_bound - 1) / block_bound * block_bound;
}

}  // namespace

std::error_code file_in_place::check(const directory& folder) {
    file_status status;
    if (const std::error_code error = status_of(file_.get(), status)) return error;
    // Where the system cannot tell, overwriting may take room.
    bool needs_room = true;
    if (overwrite_needs_room(file_.get(), needs_room)) needs_room = true;
    if (!needs_room) {
        // Shared blocks are copied on write even where others are not; a
        // file system that keeps no such thing shares none.
        bool shared = false;
        const std::error_code unknown = shares_blocks(file_.get(), shared);
        needs_room = unknown ? !keeps_none(unknown) : shared;
    }
    needs_room_ = needs_room;
    const bool folder_open = folder.is_writable() && !folder.is_append_only();
    if (!needs_room) {
        // A reservation leaves a mark (XFS's prealloc flag) that nothing
        // takes off again: a file without it has its old content copied
        // aside instead, which a failed run leaves no trace of.
        bool marked = false;
        const bool marks = !is_preallocated(file_.get(), marked);
        way_ = !marks || marked ? in_place_way::reserve
               : folder_open    ? in_place_way::copy_beside
                                : in_place_way::copy_elsewhere;
        return {};
    }
    if (folder_open) {
        way_ = in_place_way::copy_beside;
        return {};
    }
    file_status temporary;
    if (!status_of(temporary_folder(), temporary) && temporary.device_known &&
        status.device_known && temporary.device == status.device) {
        way_ = in_place_way::copy_elsewhere;
        return {};
    }
    way_ = in_place_way::undecided;
    return refusal::folder_not_writable_and_overwrite_takes_room;
}

std::error_code file_in_place::lock(const std::function<void()>& waiting) {
    // Waits for another run's copy; what that leaves is what this one keeps.
    return lock_for_writing(file_.get(), waiting);
}

std::error_code file_in_place::measure(const temporary_file& source) {
    file_status content;
    if (const std::error_code error = status_of(source.handle(), content)) return error;
    if (const std::error_code error = status_of(file_.get(), old_)) return error;
    size_ = content.size;
    old_size_ = old_.size;
    saved_ = privileges_of(file_.get());
    // The holes the markup's first size_ bytes would fill, each to where
    // the data after it begins, or past the file's end to its last block;
    // where they cannot be told, there are none to give back.
    holes_.clear();
    for (std::uint64_t at = 0; at < old_size_ && at < size_;) {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (next_data(file_.get(), at, start, end)) {
            holes_.clear();
            break;
        }
        if (start > at) {
            const std::uint64_t hole_end = start < old_size_ ? start : aligned_end(old_size_);
            holes_.emplace_back(at, hole_end - at);
        }
        if (start >= old_size_ || end <= start) break;
        at = end;
    }
    return {};
}

std::error_code file_in_place::reserve_room() {
    // Asked for is as good as taken: a reservation that runs out of room
    // keeps what it got.
    reserved_ = true;
    const std::error_code reserved = reserve(file_.get(), size_);
    if (reserved && !no_room(reserved)) {
        reserved_ = false;
        holes_.clear();
    }
    return reserved;
}

std::error_code file_in_place::room_for_holes(file_handle probe) {
    if (holes_.empty()) return {};
    // A hole punched in the empty copy tells whether holes can be made
    // again on that file system at all; no bytes change.
    const std::error_code punched = punch_hole(probe, 0, 1);
    if (!punched || !no_such_thing(punched)) return {};
    // Holes that cannot be made again are written back as zeros. Room for
    // the markup where the file has none (its holes, past its end) and for
    // those zeros, so that a full disk neither stops the copy nor the way
    // back; a disk this full is refused before the file changes.
    std::uint64_t holes = 0;
    for (const auto& hole : holes_) holes += aligned_end(hole.second);
    const std::uint64_t growth = size_ > old_size_ ? aligned_end(size_ - old_size_) : 0;
    std::uint64_t room = 0;
    // Where free room cannot be told either, nothing better is known.
    if (free_room(file_.get(), room)) return {};
    return room >= 2 * holes + growth ? std::error_code()
                                      : make_error_code(refusal::no_room_for_holes);
}

std::error_code file_in_place::room_to_put_back() const {
    // A copy-on-write disk that fills up while the markup goes in needs new
    // room again for the old bytes written back, the markup's blocks still
    // held until then: room for the copy, the markup and the old content
    // again, asked before the copy (a file system may count the copy's
    // room only later), or the file might keep neither whole. Where free
    // room cannot be told, nothing better is known.
    std::uint64_t room = 0;
    if (free_room(file_.get(), room)) return {};
    return room >= 2 * aligned_end(old_size_) + aligned_end(size_)
               ? std::error_code()
               : make_error_code(refusal::no_room_to_put_back);
}

std::error_code file_in_place::copy_aside(const directory& folder, const std::string& base_name) {
    std::error_code error;
    if (way_ != in_place_way::copy_elsewhere) {
        error = temporary_file::create(folder, base_name, old_content_);
    }
    if (way_ == in_place_way::copy_elsewhere || error) {
        directory temporary;
        error = directory::open(temporary_folder(), temporary);
        if (!error) error = temporary_file::create(temporary, base_name, old_content_);
    }
    if (error) return error;
    copied_aside_ = true;
    // Where overwriting takes new room, putting the old content back after
    // a failure needs no more than its copy took only if the copy shares
    // the file system: elsewhere (the system's temporary folder, often
    // memory) a full disk would leave the file half rewritten.
    file_status aside;
    error = status_of(old_content_.handle(), aside);
    if (!error && needs_room_ && aside.device != old_.device) {
        error = refusal::copy_elsewhere_and_overwrite_takes_room;
    }
    if (!error) error = room_for_holes(old_content_.handle());
    // On the disk before the file changes: a copy-on-write or compressing
    // file system may find the lack of room only then. Holes stay holes, so
    // that the copy takes no more room than the file.
    if (!error && share_content(file_.get(), old_content_.handle())) {
        if (needs_room_) error = room_to_put_back();
        std::uint64_t reached = 0;
        if (!error) error = copy_content(file_.get(), old_content_.handle(), old_size_, 0, reached);
        if (!error) error = set_size_to(old_content_.handle(), old_size_);
    }
    if (!error) error = flush_to_disk(old_content_.handle());
    if (error) {
        old_content_.discard();
        copied_aside_ = false;
    }
    return error;
}

std::error_code file_in_place::prepare(const temporary_file& source, const directory& folder,
                                       const std::string& base_name,
                                       const std::function<void()>& waiting) {
    if (way_ == in_place_way::undecided) {
        if (const std::error_code error = check(folder)) return error;
    }
    if (const std::error_code error = lock(waiting)) return error;
    if (const std::error_code error = measure(source)) return error;
    if (way_ == in_place_way::reserve) {
        const std::error_code reserved = reserve_room();
        if (!reserved || no_room(reserved)) return reserved;
        // The system would not reserve after all: the old content aside,
        // wherever the folder lets it, since overwriting takes no new room.
        way_ = folder.is_writable() && !folder.is_append_only() ? in_place_way::copy_beside
                                                                : in_place_way::copy_elsewhere;
    }
    return copy_aside(folder, base_name);
}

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
        error = copy_content(source.handle(), file_.get(), size_, old_size_, reached_);
        if (!error) {
            // Cut short, the old end is gone as well.
            if (size_ < old_size_) reached_ = old_size_;
            error = set_size_to(file_.get(), size_);
        }
        // Writing took the set-id bits and capabilities.
        if (!error) error = give_back_privileges(file_.get(), saved_);
        if (!error) error = flush_to_disk(file_.get());
        put_back = error && copied_aside_ && !write_back();
        const std::error_code closed = file_.close();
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

std::error_code file_in_place::write_back() {
    // The size first: a file longer than its copy, or with its end not on a
    // block, is refused by a clone, and a full copy-on-write disk gets its
    // room back from the markup's tail before the bytes go back.
    std::error_code error = set_size_to(file_.get(), old_size_);
    if (!error) error = share_content(old_content_.handle(), file_.get());
    if (error) {
        // Only what the copy may have reached, hole for hole: those blocks
        // are the file's now, so that putting them back takes no new room.
        const std::uint64_t reach = reached_ < old_size_ ? reached_ : old_size_;
        std::uint64_t reached = 0;
        error = copy_content(old_content_.handle(), file_.get(), reach, reach, reached);
        if (!error) error = set_size_to(file_.get(), old_size_);
    }
    if (!error) error = give_back_privileges(file_.get(), saved_);
    if (!error) error = flush_to_disk(file_.get());
    return error;
}

void file_in_place::give_back_reservation() {
    // Cutting a file to its own size frees the blocks past its end; both
    // count as changes, so its time is put back. Each step is worth trying
    // whatever the one before did: the run has failed already, and a block
    // kept is all a failure here costs.
    if (size_ > old_size_) (void)set_size(file_.get(), old_size_);
    for (const auto& hole : holes_) (void)punch_hole(file_.get(), hole.first, hole.second);
    (void)set_modified(file_.get(), old_);
    holes_.clear();
    reserved_ = false;
}

void file_in_place::undo() {
    if (reserved_ && file_.is_open()) give_back_reservation();
    if (copied_aside_) old_content_.discard();
    copied_aside_ = false;
    file_.reset();
}

}  // namespace genkwx::platform
