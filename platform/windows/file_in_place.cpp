// Windows: what the file rewritten in place asks of the file system. NTFS
// tells none of it through a descriptor; the caller takes the cautious way.

#include "platform/file_in_place.hpp"

#include <windows.h>

namespace genkwx::platform {

namespace {

std::error_code not_told() {
    return std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
}

}  // namespace

std::error_code shares_blocks(file_handle /*file*/, bool& shared) {
    shared = false;
    return not_told();
}

std::error_code free_room(file_handle /*file*/, std::uint64_t& room) {
    room = 0;
    return not_told();
}

std::error_code is_preallocated(file_handle /*file*/, bool& marked) {
    marked = false;
    return not_told();
}

}  // namespace genkwx::platform
