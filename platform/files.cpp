// The parts of the file services that need nothing of a system's own: built
// on the backend's calls, the same for every system.

#include "platform/files.hpp"

#include <system_error>
#include <vector>

namespace genkwx::platform {

std::error_code copy_content(file_handle from, file_handle to, std::uint64_t size) {
    if (const std::error_code error = seek(from, 0)) return error;
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = 0;
    while (copied < size) {
        std::size_t n = 0;
        if (const std::error_code error = read(from, buffer.data(), buffer.size(), n)) {
            return error;
        }
        // Shorter than its size: it changed under the copy.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        if (n > size - copied) n = static_cast<std::size_t>(size - copied);
        if (const std::error_code error = write_all_at(to, buffer.data(), n, copied)) {
            return error;
        }
        copied += n;
    }
    return {};
}

}  // namespace genkwx::platform
