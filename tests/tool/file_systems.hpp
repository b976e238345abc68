#pragma once

// What the file-system tests share: a shell command's success, a file's
// inode, and a signal sent while the tool is blocked on its status line.

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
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
