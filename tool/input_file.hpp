#pragma once

#include <cstdint>
#include <string>

#include "platform/files.hpp"
#include "tool/file_streams.hpp"

namespace genkwx {

// An input file held open for reading, with how far a run reads it.
class input_file {
public:
    explicit input_file(const std::string& name);
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();
    platform::file_handle handle() const { return file_; }
    // Why it did not open; empty when it did.
    const std::error_code& error() const { return error_; }
    std::uint64_t limit() const { return limit_; }

private:
    platform::file_handle file_ = platform::no_file;
    std::error_code error_;
    std::uint64_t limit_ = file_input_buffer::no_limit;
};

// Whether `output` is the input under any name. `terminals` says whether
// character devices count, which a terminal read and written at once must
// not.
bool is_input_file(const input_file& input, const platform::file_status& output,
                   bool terminals = true);

}  // namespace genkwx
