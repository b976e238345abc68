#include <genkwx/paths.hpp>

#include "platform/path_services.hpp"

namespace genkwx {

std::string full_path(const std::string& path) {
    return platform::full_path(path);
}

}  // namespace genkwx
