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
    std::string repeated_input;  // then these bytes into the pipe ...
    std::uint64_t repeat_count = 0;  // ... this many times over
    std::string output_file;     // standard output into this file (e.g. /dev/full)
    bool append_output = false;  // output_file opened for appending, not truncated
    bool append_access_only = false;  // Windows: ... with the right to append alone
    // Windows under Wine: the output handle remade from its Unix descriptor,
    // as Wine makes it when a Unix shell did the redirection.
    bool output_from_unix = false;
    bool close_output = false;   // standard output closed
    bool output_reader_gone = false;  // standard output a pipe nobody reads any more
    std::uint64_t file_size_limit = 0;  // POSIX RLIMIT_FSIZE in bytes; 0: none
    std::uint64_t memory_limit = 0;     // POSIX RLIMIT_AS in bytes; 0: none
    bool unprivileged = false;   // POSIX, when run as root: as user and group "nobody"
                                 // (see unprivileged_runs_unavailable)
    bool host_program = false;   // a program of the build machine (a shell), started
                                 // as it is, never through the target's launcher
};

// Runs the executable `arguments[0]`, built for the target (or the build
// machine's, with host_program), with `arguments` as its argv and waits for
// it; `arguments[0]` is passed on unchanged as argv[0].
process_result run_process(const std::vector<std::string>& arguments,
                           const process_options& options = {});

// POSIX: the command that starts the target's program `arguments[0]` with
// argv `arguments`: as given, or behind the build's launcher (qemu-user in a
// cross build, where the host kernel cannot start the target's programs).
std::vector<std::string> target_command(const std::vector<std::string>& arguments);

// POSIX: whether the system enforces RLIMIT_AS on the programs it starts
// (qemu-user accepts the limit and ignores it).
bool address_space_limit_enforced();

// Whether output_from_unix can be had here.
bool can_redirect_from_unix();

// POSIX: the unprivileged user and its group, "nobody" from the user
// database (65534 on Debian, -2 on macOS).
unsigned unprivileged_user_id();
unsigned unprivileged_group_id();

// Empty when `executable` can be run with `unprivileged` here; otherwise why
// not. Run as root, the unprivileged user gets a copy of the executable in
// the temporary folder, since a build tree inside a home folder of mode 0700
// is out of its reach; the temporary folder itself must be within it.
std::string unprivileged_runs_unavailable(const std::string& executable);

}  // namespace genkwx::testing
