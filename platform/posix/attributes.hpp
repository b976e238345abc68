#pragma once

// Extended attributes (access lists, security labels and capabilities among
// them) read, compared and copied through the seam.

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace genkwx::platform::posix {

// By name, sorted.
using attribute_list = std::vector<std::pair<std::string, std::string>>;

// Every attribute of `file` the process can see; none where the file system
// keeps none. An error where they cannot be read (ENOSYS: the build cannot
// list them).
[[nodiscard]] std::error_code read_attributes(int file, attribute_list& attributes);

// Whether the two files have the same attributes: compared where the build
// can list them, else only where neither has any.
bool same_attributes(int a, int b);

// Gives `to` the attributes of `from`, and takes those `from` lacks.
[[nodiscard]] std::error_code copy_attributes(int from, int to);

// Taken from a file by a write to it, and not kept in its mode.
constexpr char capability_attribute[] = "security.capability";

}  // namespace genkwx::platform::posix
