// POSIX: a terminal takes the same bytes as a file.

#include "platform/console.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

std::error_code write_line(file_handle stream, const std::string& line) {
    const std::string text = line + '\n';
    return write_all(stream, text.data(), text.size());
}

bool reader_has_left(file_handle stream) {
    struct stat st;
    if (calls.fstat(stream, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        return false;
    }
    // Asking for no event still reports POLLERR on a pipe without readers,
    // and POLLHUP on a socket whose peer has closed; nothing is written.
    pollfd query{stream, 0, 0};
    return calls.poll(&query, 1, 0) == 1 && (query.revents & (POLLERR | POLLHUP)) != 0;
}

bool is_terminal(file_handle stream) {
    return ::isatty(stream) == 1;
}

std::error_code write_text(file_handle stream, const std::string& text) {
    return write_all(stream, text.data(), text.size());
}

}  // namespace genkwx::platform
