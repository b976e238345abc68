#include <genkwx/paths.hpp>

#include "platform/platform.hpp"

namespace genkwx {

std::string full_path(const std::string& path) {
    return platform::full_path(path);
}

}  // namespace genkwx
