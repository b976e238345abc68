#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace genkwx::testing {

struct process_result {
    int exit_code = -1;  // -1 when the process did not end normally
    std::string out;     // what it wrote on standard output
    std::string err;     // what it wrote on standard error
};

struct process_options {
    std::string working_folder;  // empty: the test's own
    std::string input_file;      // standard input from this file; empty: nothing
    std::string input_bytes;     // standard input from a pipe carrying these bytes
    bool pipe_input = false;     // use input_bytes
    std::string output_file;     // standard output into this file (e.g. /dev/full)
    bool append_output = false;  // POSIX: output_file opened for appending, not truncated
    bool close_output = false;   // standard output closed
    std::uint64_t file_size_limit = 0;  // POSIX RLIMIT_FSIZE in bytes; 0: none
    bool unprivileged = false;   // POSIX, when run as root: as user and group "nobody"
};

// Runs the executable `arguments[0]` with `arguments` as its argv and waits
// for it; `arguments[0]` is passed on unchanged as argv[0].
process_result run_process(const std::vector<std::string>& arguments,
                           const process_options& options = {});

}  // namespace genkwx::testing
