/*
 * Runs programs on POSIX for the tests, either to the end with their output collected or as a
 * process the test keeps, feeds and kills. run_process prepares the command, capture files and
 * user ids before it forks; the child then wires up its descriptors, sets limits, gives up root
 * and calls execv, while the parent writes the input, waits and reads the captures back.
 * started_process has a similar set-up but returns at once, keeping the pid and pipe ends as its
 * state.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/support/scratch.hpp"

namespace genkwx::testing {

namespace {

int capture_file(std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/genkwx-capture-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot create a capture file");
    name = pattern;
    return fd;
}

// _exit skips the static destructors and stdio buffers the child copied from the test program;
// with exit, the child would remove the folder of reachable copies while the parent still uses it.
[[noreturn]] void child_fail() { ::_exit(127); }

int wait_for_end(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Looked up before a fork: the child only makes system calls.
const passwd& nobody() {
    static const passwd entry = [] {
        passwd found{};
        found.pw_uid = 65534;
        found.pw_gid = 65534;
        if (const passwd* p = ::getpwnam("nobody")) {
            found.pw_uid = p->pw_uid;
            found.pw_gid = p->pw_gid;
        }
        return found;
    }();
    return entry;
}

// Order matters: setuid comes last because, once root is given up, the process may no longer
// change its groups. setgroups drops the supplementary groups, which setgid leaves alone.
bool become_nobody(uid_t user, gid_t group) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
}

// Copies of executables where the unprivileged user can run them, removed
// when the test program ends.
class reachable_copies {
public:
    ~reachable_copies() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

    // The copy of `executable`, made on first use; empty with `why` set when
    // none can be had.
    std::string of(const std::string& executable, std::string& why) {
        namespace fs = std::filesystem;
        const auto found = copies_.find(executable);
        if (found != copies_.end()) return found->second;
        std::error_code ec;
        if (folder_.empty()) {
            const fs::path folder = fs::temp_directory_path(ec) /
                                    ("genkwx-unprivileged-" + std::to_string(::getpid()));
            // create_directory gives false for a folder that already exists, so a leftover of the
            // same name is refused, not reused. folder_ is set only after success, so the
            // destructor removes nothing this object did not make.
            if (ec || !fs::create_directory(folder, ec)) {
                why = "cannot create a folder for the unprivileged user's copy of the tool";
                return "";
            }
            folder_ = folder.string();
            fs::permissions(folder_, fs::perms(0755), ec);
        }
        const fs::path copy = fs::path(folder_) / fs::path(executable).filename();
        if (!fs::copy_file(executable, copy, fs::copy_options::overwrite_existing, ec)) {
            why = "cannot copy " + executable + " for the unprivileged user";
            return "";
        }
        fs::permissions(copy, fs::perms(0755), ec);
        copies_[executable] = copy.string();
        return copy.string();
    }

private:
    std::string folder_;
    std::map<std::string, std::string> copies_;
};

reachable_copies& copies() {
    static reachable_copies instance;
    return instance;
}

}  // namespace

std::vector<std::string> target_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command =
#include "tests/support/launcher.inc"
        ;
    if (command.empty()) return arguments;
    // The launcher takes the argv[0] to pass on, then the program's path.
    command.push_back(arguments.at(0));
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool address_space_limit_enforced() {
    // Found by trial, once per test program: a child limits itself to 64 MiB and asks for 256 MiB.
    // A refused mapping makes it exit with 0, which means enforced; a failed fork or setrlimit
    // counts as not enforced.
    static const bool enforced = [] {
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64u << 20;
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(1);
            // Asked of the system directly, so that no allocator's cache
            // answers instead; far beyond the limit, never touched.
            void* p = ::mmap(nullptr, std::size_t{256} << 20, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ::_exit(p == MAP_FAILED ? 0 : 1);
        }
        const int status = wait_for_end(pid);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return enforced;
}

process_result run_process(const std::vector<std::string>& arguments,
                           const process_options& options) {
    ::signal(SIGPIPE, SIG_IGN);
    // Output goes to files, not pipes, so a program that writes a lot cannot block while the test
    // is still busy feeding its input.
    std::string out_name, err_name;
    const int out_fd = capture_file(out_name);
    const int err_fd = capture_file(err_name);
    int input_pipe[2] = {-1, -1};
    if (options.pipe_input && ::pipe(input_pipe) != 0) throw std::runtime_error("pipe");

    std::vector<std::string> command =
        options.host_program ? arguments : target_command(arguments);
    // Where the program's path is in the command: after the launcher and the
    // argv[0] it passes on, or first.
    const std::size_t path_at = command.size() - arguments.size();
    // argv[0] stays as given; the unprivileged user runs a copy it can reach.
    const bool unprivileged = options.unprivileged && ::geteuid() == 0;
    const uid_t user = nobody().pw_uid;
    const gid_t group = nobody().pw_gid;
    std::string executable = arguments.at(0);
    if (unprivileged) {
        std::string why;
        executable = copies().of(arguments[0], why);
        if (executable.empty()) throw std::runtime_error(why);
        // With two launcher words and a program with one argument, the command has 2 + 1 + 2 = 5
        // entries and path_at is 3. Entry 3 is the path and gets the copy; entry 2 is the argv[0]
        // and keeps the given name.
        if (path_at != 0) command[path_at] = executable;
    }
    // A launcher starts the program; the system starts it only where no
    // launcher is needed.
    if (path_at != 0) executable = command[0];
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (!options.working_folder.empty() && ::chdir(options.working_folder.c_str()) != 0) {
            child_fail();
        }
        if (options.pipe_input) {
            ::dup2(input_pipe[0], 0);
            ::close(input_pipe[0]);
            ::close(input_pipe[1]);
        } else {
            const char* in = options.input_file.empty() ? "/dev/null" : options.input_file.c_str();
            const int fd = ::open(in, O_RDONLY);
            if (fd < 0) child_fail();
            ::dup2(fd, 0);
            ::close(fd);
        }
        if (options.close_output) {
            ::close(1);
        } else if (options.output_reader_gone) {
            // The read end is closed before the program starts, so its writes fail with EPIPE. The
            // ignored SIGPIPE set above is inherited through fork and execv, so by default the
            // signal does not end the program.
            int output_pipe[2];
            if (::pipe(output_pipe) != 0) child_fail();
            ::close(output_pipe[0]);
            ::dup2(output_pipe[1], 1);
            ::close(output_pipe[1]);
        } else if (!options.output_file.empty()) {
            const int mode = options.append_output ? O_APPEND : O_TRUNC;
            const int fd = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | mode, 0666);
            if (fd < 0) child_fail();
            ::dup2(fd, 1);
            ::close(fd);
        } else {
            ::dup2(out_fd, 1);
        }
        ::dup2(err_fd, 2);
        // Past this limit the system sends SIGXFSZ, which by default ends the program; ignored,
        // which survives execv, the write fails with EFBIG instead.
        if (options.file_size_limit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.memory_limit != 0) {
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.memory_limit);
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // Root is given up last, so the folder change and the opens do not depend on what the
        // unprivileged user may reach. The descriptors stay usable, since rights are checked at
        // open.
        if (unprivileged && !become_nobody(user, group)) child_fail();
        ::execv(executable.c_str(), argv.data());
        child_fail();
    }

    // The parent must drop its copy of the read end: while that stays open, writing after the
    // child's end would fill the pipe and block for ever instead of failing with EPIPE.
    if (options.pipe_input) {
        ::close(input_pipe[0]);
        // Stops early when the child stops reading.
        bool open = true;
        // Round 0 sends input_bytes and the later ones repeated_input, hence <=: a repeat_count of
        // 3 makes four rounds, and 0 just the first.
        for (std::uint64_t round = 0; open && round <= options.repeat_count; ++round) {
            const std::string& bytes = round == 0 ? options.input_bytes : options.repeated_input;
            const char* p = bytes.data();
            std::size_t left = bytes.size();
            while (left != 0) {
                const ssize_t n = ::write(input_pipe[1], p, left);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    open = false;
                    break;
                }
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        ::close(input_pipe[1]);
    }

    const int status = wait_for_end(pid);
    ::close(out_fd);
    ::close(err_fd);

    process_result result;
    // A program killed by a signal gives -1. 127 can also come from child_fail, when the set-up or
    // execv failed.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    ::unlink(out_name.c_str());
    ::unlink(err_name.c_str());
    return result;
}

std::string unprivileged_runs_unavailable(const std::string& executable) {
    if (::geteuid() != 0) return "";
    std::string why;
    const std::string copy = copies().of(executable, why);
    if (copy.empty()) return why;
    // Whether the unprivileged user can run the copy and enter the
    // temporary folder, where the tests' scratch folders are.
    const std::string temporary = std::filesystem::temp_directory_path().string();
    const uid_t user = nobody().pw_uid;
    const gid_t group = nobody().pw_gid;
    const pid_t pid = ::fork();
    if (pid < 0) return "cannot fork";
    if (pid == 0) {
        // Tried in a child, as the change of user cannot be undone. setuid called by root changes
        // the real user id too, which is the one access judges by.
        const bool reachable = become_nobody(user, group) && ::access(copy.c_str(), X_OK) == 0 &&
                               ::access(temporary.c_str(), X_OK | W_OK) == 0;
        ::_exit(reachable ? 0 : 1);
    }
    const int status = wait_for_end(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "the unprivileged user (uid " + std::to_string(user) + ") cannot reach " + copy +
           " or " + temporary;
}

unsigned unprivileged_user_id() {
    return static_cast<unsigned>(nobody().pw_uid);
}

unsigned unprivileged_group_id() {
    return static_cast<unsigned>(nobody().pw_gid);
}

started_process::started_process(const std::vector<std::string>& arguments,
                                 const options& how) {
    ::signal(SIGPIPE, SIG_IGN);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (how.input_pipe && ::pipe(input) != 0) throw std::runtime_error("pipe");
    if (how.output_blocked) {
        if (::pipe(output) != 0) throw std::runtime_error("pipe");
        // Filled to the brim: the program's first write there waits for a
        // reader that never comes.
        ::fcntl(output[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        // Blocks of 4096 bytes go in until one is refused; a Linux pipe of 65536 bytes takes 16.
        // O_NONBLOCK turns the wait into an error, and is cleared afterwards because the child
        // shares the flag: its write would fail with EAGAIN rather than block.
        while (::write(output[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(output[1], F_SETFL, 0);
    }
    const std::vector<std::string> command = target_command(arguments);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (!how.working_folder.empty() && ::chdir(how.working_folder.c_str()) != 0) {
            child_fail();
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) child_fail();
        ::dup2(how.input_pipe ? input[0] : null, 0);
        ::dup2(how.output_blocked ? output[1] : null, 1);
        ::dup2(null, 2);
        // With its own copy of input[1] the child would never see the end of its input. Numbers up
        // to 2 are spared, since they are the standard streams just set.
        for (const int fd : {input[0], input[1], output[0], output[1], null}) {
            if (fd > 2) ::close(fd);
        }
        ::execv(argv[0], argv.data());
        child_fail();
    }
    pid_ = pid;
    if (how.input_pipe) {
        ::close(input[0]);
        input_ = input[1];
    }
    if (how.output_blocked) {
        ::close(output[1]);
        // Kept open though never read: with no read end left, the program's write would fail with
        // EPIPE instead of blocking.
        output_ = output[0];
    }
}

started_process::~started_process() {
    // The pid must be above 0, as kill with -1 signals every process it may reach. The kill
    // precedes closing the pipes, so a program blocked on them is not woken to run on first.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait_for_end(pid_);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
}

bool started_process::send(const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left != 0) {
        const ssize_t n = ::write(input_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool started_process::wait_until_input_taken() {
    // FIONREAD on the test's end counts the bytes still in the pipe; 0 means the program has read
    // them, not that it has finished working on them.
    return wait_until([this] {
        int unread = 0;
        return ::ioctl(input_, FIONREAD, &unread) == 0 && unread == 0;
    });
}

bool started_process::wait_until(const std::function<bool()>& condition) {
    // Generous: a loaded machine and an emulator may take their time, and
    // only a program that never gets there waits this long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int started_process::end_with(int signal_number) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal_number);
    const int status = wait_for_end(pid_);
    // The pid is reaped and may be given to another process, so the destructor must not signal it.
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

bool can_redirect_from_unix() {
    return false;  // the redirection is Unix's own already
}

}  // namespace genkwx::testing
