#pragma once

#include <string>
#include <system_error>

#include "platform/errors.hpp"

namespace genkwx {

// The system's reason for a failure, as a message gives it after ": ".
inline std::string reason_text(const std::error_code& error) {
    return platform::describe(error);
}

}  // namespace genkwx
