// What the temporary file does alike on every system, in terms of the
// system's own operations.

#include "platform/temporary_file.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/errors.hpp"

namespace genkwx::platform {

temporary_file::temporary_file(temporary_file&& other) noexcept
    : file_(std::move(other.file_)),
      folder_(std::move(other.folder_)),
      base_name_(std::move(other.base_name_)),
      name_(std::move(other.name_)),
      removal_(std::move(other.removal_)),
      left_behind_(std::move(other.left_behind_)) {
    other.name_.clear();
}

temporary_file& temporary_file::operator=(temporary_file&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::move(other.file_);
        folder_ = std::move(other.folder_);
        base_name_ = std::move(other.base_name_);
        name_ = std::move(other.name_);
        other.name_.clear();
        removal_ = std::move(other.removal_);
        left_behind_ = std::move(other.left_behind_);
    }
    return *this;
}

std::error_code temporary_file::start(const directory& folder, const std::string& base_name) {
    discard();
    base_name_ = base_name;
    left_behind_.clear();
    return folder.duplicate(folder_);
}

std::string temporary_file::path() const {
    return name_.empty() ? std::string() : folder_.name() + name_;
}

namespace {

// Unique among this process's tries by the process and a counter, among
// other processes' by the clock, most likely; a name someone took meanwhile
// only costs another try.
std::string candidate_name(const std::string& base_name) {
    static unsigned long counter = 0;
    std::string base = base_name;
    if (base.size() > 64) base.resize(64);  // room for the rest within a name's limit
    const auto now = static_cast<unsigned long>(
        std::chrono::system_clock::now().time_since_epoch().count());
    const unsigned long stamp = (now ^ (++counter * 2654435761ul)) & 0xffffffful;
    char unique[48];
    std::snprintf(unique, sizeof unique, ".genkwx-%lx-%lx", process_number(), stamp);
    return temporary_name(base, unique);
}

}  // namespace

std::error_code take_unique_name(const std::string& base_name,
                                 const std::function<std::error_code(const std::string&)>& attempt,
                                 std::string& taken) {
    for (int round = 0; round < 100; ++round) {
        const std::string candidate = candidate_name(base_name);
        const std::error_code error = attempt(candidate);
        if (!error) {
            taken = candidate;
            return {};
        }
        if (!already_exists(error)) return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

void temporary_file::release() {
    name_.clear();
    removal_.disarm();
    // Kept for the user as it is; what was written to it is on the disk.
    file_.reset();
}

}  // namespace genkwx::platform
