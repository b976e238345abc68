#pragma once

// The type of ioctl's request differs by C library (glibc: unsigned long,
// musl: int), while the request codes are unsigned long: `request` in the
// type this C library's ioctl takes.

namespace genkwx::platform::posix {

template <typename Request>
Request ioctl_request(int (*)(int, Request, ...), unsigned long request) {
    return static_cast<Request>(request);
}

}  // namespace genkwx::platform::posix
