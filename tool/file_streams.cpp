#include "tool/file_streams.hpp"

#include <cstring>

namespace genkwx {

namespace {
// Large enough that system calls cost little next to the copying; small
// enough to stay in the cache.
constexpr std::size_t area_size = 128 * 1024;
}  // namespace

file_input_buffer::file_input_buffer(platform::file_handle file, std::uint64_t limit)
    : file_(file), area_(new char[area_size + detail::read_slack]), left_(limit) {
    setg(area_.get(), area_.get(), area_.get());
}

file_input_buffer::int_type file_input_buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (failed_ || left_ == 0) return traits_type::eof();
    const std::size_t wanted =
        left_ < area_size ? static_cast<std::size_t>(left_) : area_size;
    std::size_t n = 0;
    if (platform::read(file_, area_.get(), wanted, n)) failed_ = true;
    if (n == 0) return traits_type::eof();
    left_ -= n;
    // The slack the converter reads behind the bytes, set rather than left
    // as whatever the area held.
    std::memset(area_.get() + n, 0, detail::read_slack);
    setg(area_.get(), area_.get(), area_.get() + static_cast<std::ptrdiff_t>(n));
    return traits_type::to_int_type(*gptr());
}

file_output_buffer::file_output_buffer(platform::file_handle file)
    : file_(file), area_(new char[area_size]) {
    setp(area_.get(), area_.get() + area_size);
}

bool file_output_buffer::drain() {
    const std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    if (used != 0 && !failed_) failed_ = bool(platform::write_all(file_, pbase(), used));
    setp(area_.get(), area_.get() + area_size);
    return !failed_;
}

file_output_buffer::int_type file_output_buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize file_output_buffer::xsputn(const char* bytes, std::streamsize size) {
    if (failed_) return 0;
    const auto n = static_cast<std::size_t>(size);
    if (pptr() == pbase() && n >= area_size / 2) {
        // Nothing pending and already as large as a write should be: copying
        // it into the area first would only cost time.
        failed_ = bool(platform::write_all(file_, bytes, n));
        return failed_ ? 0 : size;
    }
    const auto room = static_cast<std::size_t>(epptr() - pptr());
    if (n <= room) {
        std::memcpy(pptr(), bytes, n);
        pbump(static_cast<int>(n));
        return size;
    }
    if (!drain()) return 0;
    if (n >= area_size) {
        // Too big to gain from the area: straight through.
        failed_ = bool(platform::write_all(file_, bytes, n));
        return failed_ ? 0 : size;
    }
    std::memcpy(pptr(), bytes, n);
    pbump(static_cast<int>(n));
    return size;
}

int file_output_buffer::sync() {
    return drain() ? 0 : -1;
}

}  // namespace genkwx
