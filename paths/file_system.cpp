#include <genkwx/paths.hpp>

#include "platform/path_services.hpp"

GENKWX_BEGIN_NAMESPACE

int make_directory(const std::string& path) {
    return platform::make_directory(platform::native_name(path)) ? 0 : -1;
}

int make_directory_chain(std::string path) {
    to_backslashes(path);
    // Index 0 is skipped so that a leading backslash never asks for a
    // directory with an empty name. Failed attempts are expected (existing
    // folders, "C:", a server name) and the scan goes on past them.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '\\') make_directory(path.substr(0, i));
    }
    make_directory(path);
    return 0;
}

int remove_file(const char* path) {
    if (path == nullptr) return 0;
    return platform::delete_file(platform::native_name(path)) ? 1 : 0;
}

std::string module_file_name() {
    std::string name = platform::module_file_name();
    if (name.empty()) return ".";
    return name;
}

std::string current_directory() {
    return platform::current_directory();
}

std::string special_folder(int kind) {
    switch (kind) {
    case 0:
    case 2:
        // "." on failure holds no separator, so this gives "" then.
        return directory_part(module_file_name());
    case 1: {
        const std::string folder = platform::user_data_folder();
        if (folder.empty()) return std::string();
        return combine_paths(folder, "KWXCommon");
    }
    default:
        return std::string();
    }
}

GENKWX_END_NAMESPACE
