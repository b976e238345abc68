#include "markup/output.hpp"

#include <cstring>

GENKWX_BEGIN_NAMESPACE
namespace detail {

bool block_writer::drain() {
    hand_on(used_);
    used_ = 0;
    return ok_;
}

void block_writer::make_room() {
    const std::uint64_t end = offset_ + used_;
    std::size_t n = static_cast<std::size_t>((end & ~std::uint64_t{keep_mask_}) - offset_);
    if (n == 0 || keep_mask_ == 0) n = used_;
    hand_on(n);
    used_ -= n;
    std::memmove(area_, area_ + n, used_);
}

void block_writer::hand_on(std::size_t n) {
    if (ok_ && n != 0) ok_ = sputn_all(area_, n);
    offset_ += n;
}

bool block_writer::sync() {
    if (!drain()) return false;
    try {
        ok_ = out_->pubsync() != -1;
    } catch (...) {
        thrown_ = std::current_exception();
        ok_ = false;
    }
    return ok_;
}

bool block_writer::sputn_all(const char* bytes, std::size_t size) {
    const auto n = static_cast<std::streamsize>(size);
    try {
        return out_->sputn(bytes, n) == n;
    } catch (...) {
        thrown_ = std::current_exception();
        return false;
    }
}

}  // namespace detail
GENKWX_END_NAMESPACE
