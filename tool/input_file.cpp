#include "tool/input_file.hpp"

namespace genkwx {

input_file::input_file(const std::string& name) {
    error_ = platform::open_for_reading(name, file_);
    if (error_) {
        // Windows refuses a folder as if access were denied; its kind is
        // the truer reason.
        platform::file_status named;
        if (!platform::status_of(name, named) && named.kind == platform::file_kind::directory) {
            error_ = std::make_error_code(std::errc::is_a_directory);
        }
        return;
    }
    // A regular file is read to the size it has now, asked past any
    // cache (which also makes a FUSE view read all of it); one that
    // tells no size (the kernel's own files in /proc) to its end.
    platform::file_status status;
    if (!platform::current_status_of(file_, status) &&
        status.kind == platform::file_kind::regular && status.size != 0) {
        limit_ = status.size;
    }
}

input_file::~input_file() {
    // Read only: closing it can lose nothing.
    if (file_ != platform::no_file) (void)platform::close(file_);
}

// Refuses an output that is the input under any name: replacing it would
// destroy the text before it is read, and appending to it would feed the
// conversion its own markup until the input's size at open is reached. A
// file seen through another mount (bindfs, overlayfs) counts; both
// statuses are asked past the attributes FUSE caches, which lag behind a
// change for a second. A device is the same one under any node that has its
// number.
bool is_input_file(const input_file& input, const platform::file_status& output,
                   bool terminals) {
    platform::file_status in;
    if (platform::current_status_of(input.handle(), in) || in.kind != output.kind) return false;
    if (in.kind == platform::file_kind::regular) {
        return platform::same_file(in, output) || platform::same_file_elsewhere(in, output);
    }
    return in.kind == platform::file_kind::device && in.block_device == output.block_device &&
           in.device_number == output.device_number && (terminals || in.block_device);
}

}  // namespace genkwx
