#include "markup/output.hpp"

#include <cstring>

GENKWX_BEGIN_NAMESPACE
namespace detail {

bool block_writer::drain() {
    hand_on(used_);
    used_ = 0;
    hand_at_ = block_ - static_cast<std::size_t>(offset_ & align_mask_);
    return ok_;
}

void block_writer::hand_block() {
    hand_on(hand_at_);
    // At most a room's worth past the block, which is no longer than a
    // block: the two do not overlap.
    const std::size_t past = used_ - hand_at_;
    std::memcpy(area_, area_ + hand_at_, past);
    used_ = past;
    hand_at_ = block_;
}

void block_writer::hand_on(std::size_t n) {
    if (ok_ && n != 0) ok_ = take_all(area_, n);
    offset_ += n;
}

bool block_writer::sync() {
    if (!drain()) return false;
    try {
        ok_ = out_->flush();
    } catch (...) {
        thrown_ = std::current_exception();
        ok_ = false;
    }
    return ok_;
}

bool block_writer::take_all(const char* bytes, std::size_t size) {
    try {
        return out_->take(bytes, size);
    } catch (...) {
        thrown_ = std::current_exception();
        return false;
    }
}

}  // namespace detail
GENKWX_END_NAMESPACE
