// POSIX: a terminal takes the same bytes as a file.

#include "platform/console.hpp"

namespace genkwx::platform {

bool write_line(file_handle stream, const std::string& line) {
    const std::string text = line + '\n';
    return write_all(stream, text.data(), text.size());
}

}  // namespace genkwx::platform
