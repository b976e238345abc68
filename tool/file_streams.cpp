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
    if (error_ || left_ == 0) return traits_type::eof();
    const std::size_t wanted =
        left_ < area_size ? static_cast<std::size_t>(left_) : area_size;
    std::size_t n = 0;
    error_ = platform::read(file_, area_.get(), wanted, n);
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

bool file_output_buffer::write_through(const char* bytes, std::size_t size) {
    if (!error_) error_ = platform::write_all(file_, bytes, size);
    return !error_;
}

bool file_output_buffer::drain() {
    const std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    if (used != 0) (void)write_through(pbase(), used);  // error_ holds the outcome
    setp(area_.get(), area_.get() + area_size);
    return !error_;
}

file_output_buffer::int_type file_output_buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize file_output_buffer::xsputn(const char* bytes, std::streamsize size) {
    if (error_) return 0;
    const auto n = static_cast<std::size_t>(size);
    if (pptr() == pbase() && n >= area_size / 2) {
        // Nothing pending and already as large as a write should be: copying
        // it into the area first would only cost time.
        return write_through(bytes, n) ? size : 0;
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
        return write_through(bytes, n) ? size : 0;
    }
    std::memcpy(pptr(), bytes, n);
    pbump(static_cast<int>(n));
    return size;
}

int file_output_buffer::sync() {
    return drain() ? 0 : -1;
}

}  // namespace genkwx
