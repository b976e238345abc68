// What the temporary file and the file rewritten in place do alike on every
// system, in terms of the system's own operations.

#include "platform/temporary_file.hpp"

#include <utility>
#include <vector>

#include "platform/errors.hpp"

namespace genkwx::platform {

namespace {

constexpr std::size_t copy_buffer_size = 128 * 1024;

// Copies the bytes of `source` from `from` on to the same offsets of
// `target`, through `buffer`.
std::error_code copy_bytes(file_handle source, file_handle target, std::uint64_t from,
                           std::uint64_t size, std::vector<char>& buffer) {
    if (const std::error_code error = seek(source, from)) return error;
    std::uint64_t copied = from;
    while (copied < size) {
        std::size_t n = 0;
        if (const std::error_code error = read(source, buffer.data(), buffer.size(), n)) {
            return error;
        }
        // Shorter than its size: it changed under the copy.
        if (n == 0) return std::make_error_code(std::errc::io_error);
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

std::error_code temporary_file::copy_into(file_in_place& target, std::string& kept) {
    file_status markup;
    if (const std::error_code error = status_of(file_, markup)) return error;
    // What needs memory comes first: running out of it must find the file
    // still as it was, or cut back by its owner as the stack unwinds.
    std::vector<char> buffer(copy_buffer_size);
    // An interruption must not cut the copy short; a process killed outright
    // during it leaves the named temporary.
    const interrupts_held held;
    std::string kept_path;
    if (!give_name()) kept_path = path();
    target.appended_ = false;
    target.cut_back_.disarm();
    std::error_code error = copy_bytes(file_, target.file_, 0, markup.size, buffer);
    if (!error) error = set_size(target.file_, markup.size);
    const std::error_code closed = platform::close(target.file_);
    target.file_ = no_file;
    if (!error) error = closed;
    if (!error) {
        discard();
        return {};
    }
    if (!kept_path.empty()) {
        // Kept without a further allocation.
        name_.clear();
        removal_.disarm();
        close();
        kept.swap(kept_path);
    }
    return error;
}

std::error_code file_in_place::secure_room(const temporary_file& source) {
    file_status markup, old;
    if (const std::error_code error = status_of(source.file_, markup)) return error;
    if (const std::error_code error = status_of(file_, old)) return error;
    const std::error_code reserved = reserve(file_, markup.size);
    if (!reserved || no_room(reserved)) return reserved;
    // The file system cannot say: the new end, which only appends.
    if (markup.size <= old.size) return {};
    std::vector<char> buffer(copy_buffer_size);
    if (const std::error_code error = cut_back_.arm(file_, old.size)) return error;
    old_size_ = old.size;
    appended_ = true;
    // The flush brings out a lack of room that the system only finds when it
    // writes back.
    std::error_code error = copy_bytes(source.file_, file_, old.size, markup.size, buffer);
    if (!error) error = flush_to_disk(file_);
    if (error) undo();
    return error;
}

void file_in_place::undo() {
    if (appended_) {
        const interrupts_held held;
        set_size(file_, old_size_);
        cut_back_.disarm();
        appended_ = false;
    }
    if (file_ != no_file) platform::close(file_);
    file_ = no_file;
}

}  // namespace genkwx::platform
