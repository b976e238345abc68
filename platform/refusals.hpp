#pragma once

// The platform's own refusals: an output it will not touch because doing so
// could break the promise that a failed run leaves the file system as it
// was. Each has a reason a user can read after the tool's own line; they
// belong to no system's error codes, so they have a category of their own.

#include <system_error>
#include <type_traits>

namespace genkwx::platform {

enum class refusal {
    // The old content's copy would have to go to another file system, while
    // overwriting the file may take room that a full disk then lacks.
    folder_not_writable_and_overwrite_takes_room = 1,
    copy_elsewhere_and_overwrite_takes_room,
    // Holes that a failed run would have to write back as zeros.
    no_room_for_holes,
    // Overwriting may take new room and the old content could go back only
    // byte for byte, which needs as much room again.
    no_room_to_put_back,
};

const std::error_category& refusal_category();

[[nodiscard]] std::error_code make_error_code(refusal reason);

// Whether `error` is one of the refusals above.
bool is_refusal(const std::error_code& error);

}  // namespace genkwx::platform

template <>
struct std::is_error_code_enum<genkwx::platform::refusal> : std::true_type {};
