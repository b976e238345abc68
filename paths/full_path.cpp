/*
 * Hands the public full_path straight to the platform layer's function.
 */
#include <genkwx/paths.hpp>

#include "platform/path_services.hpp"

GENKWX_BEGIN_NAMESPACE

std::string full_path(const std::string& path) {
    // Without the qualifier this call would recurse into itself.
    return platform::full_path(path);
}

GENKWX_END_NAMESPACE
