// The path library's system functions on POSIX: backslashes read as
// separators, the rest as the system names things.

#include <genkwx/paths.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "paths/user_folders.hpp"
#include "platform/separator.hpp"

GENKWX_BEGIN_NAMESPACE

namespace {

// Appends the names of `text` to `names`, resolving "." and ".." as it goes.
void push_names(std::string_view text, std::vector<std::string_view>& names) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_separator(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !is_separator(text[j])) ++j;
        const std::string_view name = text.substr(i, j - i);
        if (name.empty() || name == ".") {
            // nothing
        } else if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else {
            names.push_back(name);
        }
        i = j;
    }
}

// The library reads both separators; the system only '/'.
std::string native_name(std::string name) {
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

std::string user_data_folder() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative setting.
    if (data_home != nullptr && data_home[0] == '/') return data_home;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = ::getpwuid(::getuid());
        if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0') return std::string();
        home = pw->pw_dir;
    }
    std::string folder = home;
    if (folder.back() != '/') folder += '/';
    folder += ".local/share";
    return folder;
}

}  // namespace

std::string full_path(const std::string& path) {
    if (path.empty()) return std::string();
    std::string base;
    if (!is_separator(path[0])) {
        base = current_directory();
        if (base.empty()) return std::string();
    }
    std::vector<std::string_view> names;
    push_names(base, names);
    push_names(path, names);

    std::string result;
    for (const std::string_view name : names) {
        result += '/';
        result.append(name.data(), name.size());
    }
    if (result.empty()) return "/";
    // A trailing separator says "folder"; keep it as the Windows service does.
    if (is_separator(path.back())) result += '/';
    return result;
}

int make_directory(const std::string& path) {
    return ::mkdir(native_name(path).c_str(), 0777) == 0 ? 0 : -1;
}

int remove_file(const char* path) {
    if (path == nullptr) return 0;
    return ::unlink(native_name(path).c_str()) == 0 ? 1 : 0;
}

std::string current_directory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

std::string special_folder(int kind) {
    return special_folder_of(kind, user_data_folder);
}

GENKWX_END_NAMESPACE
