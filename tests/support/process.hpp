#pragma once

#include <cstdint>
#include <functional>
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

// POSIX: a target program left running while the test acts on it, for
// tests that stop it at a known point. Waits observe the program (its input
// taken, a file it makes), never a guessed delay; each gives up with false
// after thirty seconds rather than hang the test.
class started_process {
public:
    struct options {
        std::string working_folder;  // empty: the test's own
        // Standard input a pipe the test holds open and writes with send(),
        // so that the program blocks reading once it has taken what was sent.
        bool input_pipe = false;
        // Standard output a full pipe nobody reads, so that the program
        // blocks on its first write there.
        bool output_blocked = false;
    };

    // Starts `arguments[0]` (through the target's launcher) with argv
    // `arguments`; standard error goes nowhere. Throws when it cannot fork; a
    // program that cannot be run exits with 127.
    started_process(const std::vector<std::string>& arguments, const options& how);
    // Kills and waits for a program the test did not end.
    ~started_process();
    started_process(const started_process&) = delete;
    started_process& operator=(const started_process&) = delete;

    // Writes `bytes` into the input pipe; false when the program has left it.
    bool send(const std::string& bytes);
    // Waits until the program has read everything sent.
    bool wait_until_input_taken();
    // Waits until `condition` holds.
    static bool wait_until(const std::function<bool()>& condition);

    // Sends `signal_number` and waits for the end: the signal that ended the
    // program, or -1 when it exited.
    int end_with(int signal_number);

private:
    int pid_ = -1;
    int input_ = -1;   // the test's end of the input pipe
    int output_ = -1;  // the unread end of the blocked output
};

}  // namespace genkwx::testing
