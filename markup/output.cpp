#include "markup/output.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

bool block_writer::drain() {
    if (ok_ && used_ != 0) ok_ = sputn_all(area_, used_);
    used_ = 0;
    return ok_;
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
