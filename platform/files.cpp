// The parts of the file services that need nothing of a system's own: built
// on the backend's calls, the same for every system.

#include "platform/files.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/errors.hpp"

namespace genkwx::platform {

directory::directory(directory&& other) noexcept
    : handle_(std::exchange(other.handle_, no_file)),
      name_(std::move(other.name_)),
      held_(std::exchange(other.held_, false)) {}

directory& directory::operator=(directory&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, no_file);
        name_ = std::move(other.name_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

std::error_code directory::open_of(const std::string& name, directory& made,
                                   std::string& base_name) {
    std::string folder;
    split_name(name, folder, base_name);
    return open(folder, made);
}

bool directory::is_open() const {
    return held_;
}

namespace {

constexpr std::size_t copy_buffer_size = 128 * 1024;

// Zeros over [offset, offset + length) of `to`: a hole where the system
// makes one, written zeros elsewhere.
std::error_code clear_range(file_handle to, std::uint64_t offset, std::uint64_t length,
                            std::vector<char>& buffer, std::uint64_t& reached) {
    reached = std::max(reached, offset + length);
    const std::error_code punched = punch_hole(to, offset, length);
    if (!punched || !no_such_thing(punched)) return punched;
    std::fill(buffer.begin(), buffer.end(), '\0');
    while (length != 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        if (const std::error_code error = write_all_at(to, buffer.data(), n, offset)) return error;
        offset += n;
        length -= n;
    }
    return {};
}

}  // namespace

std::error_code copy_content(file_handle from, file_handle to, std::uint64_t size,
                             std::uint64_t to_size, std::uint64_t& reached) {
    reached = 0;
    // What needs memory comes first: running out of it must find `to` as
    // it was.
    std::vector<char> buffer(copy_buffer_size);
    std::uint64_t at = 0;
    while (at < size) {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (const std::error_code error = next_data(from, at, start, end)) return error;
        // No data where its size says there is: it changed under the copy.
        if (start == end && start < size) return std::make_error_code(std::errc::io_error);
        start = std::min(std::max(start, at), size);
        end = std::min(end, size);
        if (start > at && at < to_size) {
            const std::uint64_t hole_end = std::min(start, to_size);
            if (const std::error_code error = clear_range(to, at, hole_end - at, buffer, reached)) {
                return error;
            }
        }
        at = start;
        if (at < end) {
            if (const std::error_code error = seek(from, at)) return error;
        }
        while (at < end) {
            std::size_t n = 0;
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, buffer.size()));
            if (const std::error_code error = read(from, buffer.data(), wanted, n)) return error;
            if (n == 0) return std::make_error_code(std::errc::io_error);
            reached = std::max(reached, at + n);
            if (const std::error_code error = write_all_at(to, buffer.data(), n, at)) return error;
            at += n;
        }
    }
    return {};
}

}  // namespace genkwx::platform
