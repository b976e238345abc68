// What the temporary file does alike on every system, in terms of the
// system's own operations.

#include "platform/temporary_file.hpp"

#include <utility>

#include "platform/errors.hpp"

namespace genkwx::platform {

temporary_file::temporary_file(temporary_file&& other) noexcept
    : file_(std::exchange(other.file_, no_file)),
      folder_(std::move(other.folder_)),
      base_name_(std::move(other.base_name_)),
      name_(std::move(other.name_)),
      removal_(std::move(other.removal_)) {
    other.name_.clear();
}

temporary_file& temporary_file::operator=(temporary_file&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, no_file);
        folder_ = std::move(other.folder_);
        base_name_ = std::move(other.base_name_);
        name_ = std::move(other.name_);
        other.name_.clear();
        removal_ = std::move(other.removal_);
    }
    return *this;
}

std::string temporary_file::path() const {
    return name_.empty() ? std::string() : folder_.name() + name_;
}

void temporary_file::release() {
    name_.clear();
    removal_.disarm();
    close();
}

}  // namespace genkwx::platform
