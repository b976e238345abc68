#pragma once

// special_folder's rule, for each system's file to apply to its own
// per-user data folder. Internal linkage: the installed library exports
// special_folder alone, defined once.

#include <genkwx/paths.hpp>

#include <string>

namespace genkwx {
namespace {

template <typename UserDataFolder>
std::string special_folder_of(int kind, UserDataFolder user_data_folder) {
    switch (kind) {
    case 0:
    case 2:
        // "." on failure holds no separator, so this gives "" then.
        return directory_part(module_file_name());
    case 1: {
        const std::string folder = user_data_folder();
        if (folder.empty()) return std::string();
        return combine_paths(folder, "KWXCommon");
    }
    default:
        return std::string();
    }
}

}  // namespace
}  // namespace genkwx
