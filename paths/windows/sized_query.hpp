#pragma once

// For the Windows system file; it includes <windows.h> before this.

#include <string>
#include <vector>

namespace genkwx {

// The text of a buffer that a call of the "needed size" kind filled: the
// call returns the length written, or, when the buffer was too small, the
// size to ask again with (terminating NUL included). Zero means failure.
// `fill(buffer, size)` performs the call.
template <typename Fill>
std::string sized_query(std::size_t first_size, Fill fill) {
    std::vector<char> buffer(first_size);
    // The answer can change between calls (another thread moving the current
    // directory); a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = fill(buffer.data(), size);
        if (n == 0) return std::string();
        if (n < size) return std::string(buffer.data(), n);
        buffer.assign(static_cast<std::size_t>(n) + 1, '\0');
    }
    return std::string();
}

}  // namespace genkwx
