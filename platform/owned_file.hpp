#pragma once

// An open file held by one owner: closed when the owner is done with it,
// moved rather than copied. The one place that knows how a descriptor is
// given up, so that the objects holding one write neither a close nor a
// move of their own.

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/files.hpp"

namespace genkwx::platform {

class owned_file {
public:
    owned_file() = default;
    explicit owned_file(file_handle file) : file_(file) {}
    owned_file(owned_file&& other) noexcept : file_(std::exchange(other.file_, no_file)) {}
    owned_file& operator=(owned_file&& other) noexcept {
        if (this != &other) {
            reset();
            file_ = std::exchange(other.file_, no_file);
        }
        return *this;
    }
    owned_file(const owned_file&) = delete;
    owned_file& operator=(const owned_file&) = delete;
    ~owned_file() { reset(); }

    file_handle get() const { return file_; }
    bool is_open() const { return file_ != no_file; }

    // Closes it, reporting a write the system deferred; closed either way.
    [[nodiscard]] std::error_code close() {
        if (file_ == no_file) return {};
        return platform::close(std::exchange(file_, no_file));
    }

    // Closes it where nothing it could report would change what happens
    // next: a failure is already on its way, or nothing was written. The
    // error number a caller is about to read stays as it was.
    void reset() noexcept {
        if (file_ == no_file) return;
        const int saved = errno;
        // A deferred write's failure is no concern of a file given up.
        (void)platform::close(std::exchange(file_, no_file));
        errno = saved;
    }

    // Takes another file in its place, closing the one it had.
    void reset(file_handle file) noexcept {
        reset();
        file_ = file;
    }

    // Hands the file to a caller who closes it.
    file_handle release() noexcept { return std::exchange(file_, no_file); }

private:
    file_handle file_ = no_file;
};

}  // namespace genkwx::platform
