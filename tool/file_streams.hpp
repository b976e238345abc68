#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <system_error>

#include "markup/in_place_input.hpp"
#include "platform/files.hpp"

namespace genkwx {

// Stream buffers over an open file of the platform's, with large areas so
// that the writer's small reads and writes are served from memory. They
// remember their first failure and its reason instead of hiding it, for
// the caller to report. The
// areas are left uninitialised: zeroing them would touch every page, which
// costs a run on a small file more than loading the C++ run-time does.

// The input buffer keeps the converter's slack behind what it read, so
// that the converter reads the bytes where they lie.
class file_input_buffer : public detail::in_place_input {
public:
    static constexpr std::uint64_t no_limit = UINT64_MAX;

    // Reads no more than `limit` bytes: what a regular file held when it
    // was opened, so that a run never reads what was added since (its own
    // markup, written to a view of the input the guard could not see).
    explicit file_input_buffer(platform::file_handle file, std::uint64_t limit = no_limit);
    bool failed() const { return bool(error_); }
    const std::error_code& error() const { return error_; }

protected:
    int_type underflow() override;

private:
    platform::file_handle file_;
    std::unique_ptr<char[]> area_;
    std::uint64_t left_;
    std::error_code error_;
};

class file_output_buffer : public std::streambuf {
public:
    explicit file_output_buffer(platform::file_handle file);
    file_output_buffer(const file_output_buffer&) = delete;
    file_output_buffer& operator=(const file_output_buffer&) = delete;
    bool failed() const { return bool(error_); }
    const std::error_code& error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize size) override;
    int sync() override;

private:
    bool drain();
    bool write_through(const char* bytes, std::size_t size);

    platform::file_handle file_;
    std::unique_ptr<char[]> area_;
    std::error_code error_;
};

}  // namespace genkwx
