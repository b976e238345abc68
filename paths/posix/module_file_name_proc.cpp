// module_file_name where /proc/self/exe names the running executable (Linux
// and systems with a Linux-like /proc).

#include <unistd.h>

#include <vector>

#include <genkwx/paths.hpp>

namespace genkwx {

std::string module_file_name() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return ".";
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace genkwx
