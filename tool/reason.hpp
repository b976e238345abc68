#pragma once

#include <string>
#include <system_error>

namespace genkwx {

// The system's reason for a failure, as a message gives it after ": ".
inline std::string reason_text(const std::error_code& error) {
    return error.message();
}

}  // namespace genkwx
