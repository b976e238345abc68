// module_file_name on FreeBSD, which needs no /proc: the kernel names the
// running executable through sysctl.

#include <sys/types.h>
#include <sys/sysctl.h>

#include <vector>

#include <genkwx/paths.hpp>

namespace genkwx {

std::string module_file_name() {
    const int query[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    std::size_t size = 0;
    if (::sysctl(query, 4, nullptr, &size, nullptr, 0) != 0 || size == 0) return ".";
    std::vector<char> buffer(size);
    if (::sysctl(query, 4, buffer.data(), &size, nullptr, 0) != 0) return ".";
    return std::string(buffer.data());
}

}  // namespace genkwx
