#pragma once

// What the file-system tests share: a shell command's success, a file's
// inode, and a signal sent while the tool is blocked on its status line.

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/tool/tool_fixture.hpp"

// Set-up helpers return why a test cannot run on this machine (a tool or a
// right it lacks), or an empty string, and report a set-up that went wrong
// as a failure. The test body then skips or ends: GTEST_SKIP and ASSERT_*
// in a helper return from the helper only, and the test would go on
// without what it needs.
#define GENKWX_SET_UP_OR_SKIP(...)                                   \
    do {                                                             \
        const std::string genkwx_unready = (__VA_ARGS__);            \
        if (::testing::Test::HasFailure()) return;                   \
        if (!genkwx_unready.empty()) GTEST_SKIP() << genkwx_unready; \
    } while (false)

namespace genkwx::testing {

inline bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs the tool with standard output a full pipe that nobody reads, so that
// it blocks on the status line; once `ready` holds, sends the signal.
// Returns the signal that ended the tool, or -1.
inline int signal_while_status_line_blocked(const std::vector<std::string>& arguments,
                                            const std::string& folder, int signal_number,
                                            const std::function<bool()>& ready) {
    std::vector<std::string> words = {tool_path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    started_process::options how;
    how.working_folder = folder;
    how.output_blocked = true;
    started_process tool(words, how);
    if (!started_process::wait_until(ready)) return -1;
    return tool.end_with(signal_number);
}

}  // namespace genkwx::testing
