#pragma once

// What the file-system tests share: a shell command's success, a file's
// inode, and a signal sent while the tool is blocked on its status line.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/tool_fixture.hpp"

namespace genkwx::testing {

inline bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs the tool with standard output a full pipe that nobody reads, so that
// it blocks on the status line; once `ready` says so, sends the signal.
// Returns the signal that ended the tool, or -1.
inline int signal_while_status_line_blocked(const std::vector<std::string>& arguments,
                                     const std::string& folder, int signal_number,
                                     const std::function<bool()>& ready) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(out[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
    std::vector<std::string> words = {tool_path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> command = target_command(words);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A moment more to reach the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

}  // namespace genkwx::testing
