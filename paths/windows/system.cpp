// The path library's system functions on Windows: the narrow-character
// Win32 calls.

#include <genkwx/paths.hpp>

#include <windows.h>
#include <shlobj.h>

#include <direct.h>

#include <cstring>
#include <vector>

#include "paths/user_folders.hpp"
#include "paths/windows/sized_query.hpp"

GENKWX_BEGIN_NAMESPACE

std::string full_path(const std::string& path) {
    return sized_query(261, [&](char* buffer, DWORD size) {
        return GetFullPathNameA(path.c_str(), size, buffer, nullptr);
    });
}

int make_directory(const std::string& path) {
    return _mkdir(path.c_str()) == 0 ? 0 : -1;
}

int remove_file(const char* path) {
    if (path == nullptr) return 0;
    return DeleteFileA(path) != 0 ? 1 : 0;
}

std::string module_file_name() {
    // GetModuleFileNameA cuts a long name short and returns the buffer size
    // rather than the size it needs, so the buffer grows until the name fits.
    std::vector<char> buffer(260);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (n == 0) return ".";
        if (n < size) return std::string(buffer.data(), n);
        if (buffer.size() >= 65536) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

std::string current_directory() {
    return sized_query(260, [](char* buffer, DWORD size) {
        return GetCurrentDirectoryA(size, buffer);
    });
}

std::string special_folder(int kind) {
    return special_folder_of(kind, [] {
        char buffer[MAX_PATH + 1] = {};
        if (!SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_APPDATA, FALSE)) return std::string();
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    });
}

GENKWX_END_NAMESPACE
