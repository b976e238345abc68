#include "tool/name_list.hpp"

#include <cstring>

namespace genkwx {

namespace {
constexpr std::size_t area_size = 64 * 1024;
constexpr platform::file_handle standard_input = 0;
}  // namespace

name_list::~name_list() {
    // Read only: closing it can lose nothing.
    if (own_file_) (void)platform::close(file_);
}

void name_list::take_arguments(char** first, char** last) {
    first_ = first;
    last_ = last;
    at_ = first;
}

std::error_code name_list::open_file(const std::string& name) {
    from_file_ = true;
    if (name == "-") {
        file_ = standard_input;
    } else {
        if (const std::error_code error = platform::open_for_reading(name, file_)) return error;
        own_file_ = true;
    }
    area_.reset(new char[area_size]);
    platform::file_status status;
    const bool regular = !platform::status_of(file_, status) &&
                         status.kind == platform::file_kind::regular;
    // A named regular file is read again for each pass; standard input is
    // read once, from where the shell left it.
    if (regular && file_ != standard_input) return {};
    kept_ = true;
    // Read whole once, as it came.
    while (true) {
        if (const std::error_code error = fill()) return error;
        if (area_used_ == 0) break;
        list_.append(area_.get(), area_used_);
    }
    area_.reset();
    return {};
}

std::error_code name_list::fill() {
    area_at_ = 0;
    area_used_ = 0;
    std::size_t n = 0;
    if (const std::error_code error = platform::read(file_, area_.get(), area_size, n)) {
        return error;
    }
    area_used_ = n;
    return {};
}

std::error_code name_list::start() {
    error_.clear();
    at_ = first_;
    position_ = 0;
    ended_ = false;
    if (!from_file_ || kept_) return {};
    area_used_ = area_at_ = 0;
    return platform::seek(file_, 0);
}

bool name_list::next(std::string& name) {
    name.clear();
    if (!from_file_) {
        if (at_ == last_) return false;
        name = *at_++;
        return true;
    }
    if (kept_) {
        if (position_ >= list_.size()) return false;
        const std::size_t end = list_.find('\0', position_);
        const std::size_t stop = end == std::string::npos ? list_.size() : end;
        name.assign(list_, position_, stop - position_);
        position_ = stop + 1;
        return true;
    }
    if (ended_) return false;
    bool any = false;
    while (true) {
        if (area_at_ == area_used_) {
            if ((error_ = fill())) return false;
            if (area_used_ == 0) {
                ended_ = true;
                // A last name without a NUL after it counts.
                return any;
            }
        }
        any = true;
        const char* begin = area_.get() + area_at_;
        const void* nul = std::memchr(begin, '\0', area_used_ - area_at_);
        if (nul != nullptr) {
            const std::size_t length = static_cast<const char*>(nul) - begin;
            name.append(begin, length);
            area_at_ += length + 1;
            return true;
        }
        name.append(begin, area_used_ - area_at_);
        area_at_ = area_used_;
    }
}

}  // namespace genkwx
