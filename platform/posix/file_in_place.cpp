// POSIX: what the file rewritten in place asks of the file system.

#include "platform/file_in_place.hpp"

#include "platform/errors.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

std::error_code shares_blocks(file_handle file, bool& shared) {
    const int answer = calls.shares_blocks(file);
    // A negative answer is a failure, not a yes: `shared` then keeps the caller's value and must
    // not be read.
    if (answer < 0) return last_error();
    shared = answer != 0;
    return {};
}

std::error_code free_room(file_handle file, std::uint64_t& room) {
    // The seam fills an unsigned long long, which std::uint64_t need not be; `room` is set only on
    // success.
    unsigned long long free = 0;
    if (calls.free_room(file, &free) != 0) return last_error();
    room = free;
    return {};
}

std::error_code is_preallocated(file_handle file, bool& marked) {
    const int answer = calls.preallocated(file);
    if (answer < 0) return last_error();
    marked = answer != 0;
    return {};
}

}  // namespace genkwx::platform
