// Which errno values mean what, for the whole POSIX backend and its seam.

#include "platform/errors.hpp"

#include <cerrno>

namespace genkwx::platform {

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

std::string describe(const std::error_code& error) {
    // Both the system and the generic category answer with strerror's text.
    return error.message();
}

bool no_such_thing(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int e = error.value();
    return e == ENOSYS         // not in this system or build
           || e == EOPNOTSUPP  // not on this file system
           || e == ENOTSUP
           || e == EINVAL      // a flag this file system does not take (O_TMPFILE)
           || e == ENOTTY;     // an ioctl this file system does not know
}

bool keeps_none(const std::error_code& error) {
    return no_such_thing(error) && error.value() != ENOSYS;
}

bool no_room(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int e = error.value();
    return e == ENOSPC || e == EFBIG || e == EDQUOT;
}

bool already_exists(const std::error_code& error) {
    return error.category() == std::system_category() && error.value() == EEXIST;
}

bool no_links(const std::error_code& error) {
    // FAT and many FUSE file systems answer EPERM.
    return no_such_thing(error) ||
           (error.category() == std::system_category() && error.value() == EPERM);
}

}  // namespace genkwx::platform
