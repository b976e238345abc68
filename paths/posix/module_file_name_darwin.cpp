// module_file_name on macOS: dyld knows the path the executable was started
// by, which may be relative or pass through links; realpath makes it the
// file's full name, as /proc/self/exe gives it on Linux.

#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <genkwx/paths.hpp>

namespace genkwx {

std::string module_file_name() {
    std::uint32_t size = PATH_MAX;
    std::vector<char> started_as(size);
    if (_NSGetExecutablePath(started_as.data(), &size) != 0) {
        // Too small: size now holds what it needs.
        started_as.resize(size);
        if (_NSGetExecutablePath(started_as.data(), &size) != 0) return ".";
    }
    char* real = ::realpath(started_as.data(), nullptr);
    if (real == nullptr) return std::string(started_as.data());
    std::string name(real);
    std::free(real);
    return name;
}

}  // namespace genkwx
