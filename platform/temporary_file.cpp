// What the temporary file and the file rewritten in place do alike on every
// system, in terms of the system's own operations.

#include "platform/temporary_file.hpp"

#include <utility>
#include <vector>

#include "platform/errors.hpp"

namespace genkwx::platform {

namespace {

constexpr std::size_t copy_buffer_size = 128 * 1024;

// Copies the first `size` bytes of `source` over those of `target`, through
// `buffer`; `touched` gets how far `target` may have changed.
std::error_code copy_bytes(file_handle source, file_handle target, std::uint64_t size,
                           std::uint64_t& touched, std::vector<char>& buffer) {
    touched = 0;
    if (const std::error_code error = seek(source, 0)) return error;
    std::uint64_t copied = 0;
    while (copied < size) {
        std::size_t n = 0;
        if (const std::error_code error = read(source, buffer.data(), buffer.size(), n)) {
            return error;
        }
        // Shorter than its size: it changed under the copy.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        touched = copied + n;
        if (const std::error_code error = write_all_at(target, buffer.data(), n, copied)) {
            return error;
        }
        copied += n;
    }
    return {};
}

}  // namespace

temporary_file::temporary_file(temporary_file&& other) noexcept
    : file_(std::exchange(other.file_, no_file)),
      folder_file_(std::exchange(other.folder_file_, no_file)),
      folder_(std::move(other.folder_)),
      last_(std::move(other.last_)),
      name_(std::move(other.name_)),
      removal_(std::move(other.removal_)) {
    other.name_.clear();
}

temporary_file& temporary_file::operator=(temporary_file&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, no_file);
        folder_file_ = std::exchange(other.folder_file_, no_file);
        folder_ = std::move(other.folder_);
        last_ = std::move(other.last_);
        name_ = std::move(other.name_);
        other.name_.clear();
        removal_ = std::move(other.removal_);
    }
    return *this;
}

std::string temporary_file::path() const {
    return name_.empty() ? std::string() : folder_ + name_;
}

std::string temporary_file::keep() {
    const std::string kept = path();
    name_.clear();
    removal_.disarm();
    close();
    return kept;
}

namespace {

// Some file systems (vfat through FUSE) refuse to set the size a file has.
std::error_code set_size_to(file_handle file, std::uint64_t size) {
    file_status status;
    if (const std::error_code error = status_of(file, status)) return error;
    return status.size == size ? std::error_code() : set_size(file, size);
}

}  // namespace

std::error_code temporary_file::copy_into(file_in_place& target, kept_file& kept) {
    // What needs memory comes first: running out of it must find the file
    // still as it was.
    std::vector<char> buffer(copy_buffer_size);
    // Named first, so that a process killed outright during the copy leaves
    // what is needed: the old content, or else the markup.
    temporary_file& keeper = target.copied_aside_ ? target.old_content_ : *this;
    if (const std::error_code error = keeper.give_name()) return error;
    std::string kept_path = keeper.path();
    std::error_code error;
    bool put_back = false;
    {
        // An interruption must not cut the copy short, nor remove what a
        // failure keeps.
        const interrupts_held held;
        error = copy_bytes(file_, target.file_, target.size_, target.touched_, buffer);
        if (!error) {
            // Cut short, the old end is gone as well.
            if (target.size_ < target.old_size_) target.touched_ = target.old_size_;
            error = set_size_to(target.file_, target.size_);
        }
        // Writing took the set-id bits and capabilities.
        if (!error) restore_privileges(target.file_, target.saved_);
        if (!error) error = flush_to_disk(target.file_);
        put_back = error && target.copied_aside_ && !target.write_back(buffer);
        const std::error_code closed = platform::close(target.file_);
        target.file_ = no_file;
        if (!error) error = closed;
        if (error && !put_back && !kept_path.empty()) {
            // Kept without a further allocation.
            keeper.name_.clear();
            keeper.removal_.disarm();
            keeper.close();
            kept.old_content = target.copied_aside_;
            kept.path.swap(kept_path);
        }
    }
    if (target.copied_aside_) target.old_content_.discard();
    target.copied_aside_ = false;
    if (!error) discard();
    return error;
}

std::error_code file_in_place::prepare(const temporary_file& source, const std::string& folder,
                                       const std::string& last) {
    file_status content, old;
    if (const std::error_code error = status_of(source.file_, content)) return error;
    // Waits for another run's copy; what that leaves is what this one keeps.
    if (const std::error_code error = lock_for_writing(file_)) return error;
    if (const std::error_code error = status_of(file_, old)) return error;
    size_ = content.size;
    old_size_ = old.size;
    saved_ = privileges_of(file_);
    const std::error_code reserved = reserve(file_, size_);
    if (!reserved || no_room(reserved)) return reserved;
    // No room that holds: the old content aside, to be written back.
    std::error_code error = temporary_file::create(folder, last, old_content_);
    if (error) error = temporary_file::create(temporary_folder(), last, old_content_);
    if (error) return error;
    copied_aside_ = true;
    // On the disk before the file changes: a copy-on-write or compressing
    // file system may find the lack of room only then.
    if (share_content(file_, old_content_.file_)) {
        error = copy_content(file_, old_content_.file_, old_size_);
    }
    if (!error) error = flush_to_disk(old_content_.file_);
    if (error) {
        old_content_.discard();
        copied_aside_ = false;
    }
    return error;
}

std::error_code file_in_place::write_back(std::vector<char>& buffer) {
    // Only what the copy may have reached: those blocks are the file's now,
    // so that even holes it filled take no new room to put back.
    const std::uint64_t reach = touched_ < old_size_ ? touched_ : old_size_;
    std::error_code error = share_content(old_content_.file_, file_);
    if (error) {
        std::uint64_t touched = 0;
        error = copy_bytes(old_content_.file_, file_, reach, touched, buffer);
    }
    if (!error) error = set_size_to(file_, old_size_);
    // What the process may not give back (a capability, as its owner) it
    // could not have kept either way.
    if (!error) restore_privileges(file_, saved_);
    if (!error) error = flush_to_disk(file_);
    return error;
}

void file_in_place::undo() {
    if (copied_aside_) old_content_.discard();
    copied_aside_ = false;
    if (file_ != no_file) platform::close(file_);
    file_ = no_file;
}

}  // namespace genkwx::platform
