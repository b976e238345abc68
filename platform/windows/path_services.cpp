// Windows implementation of the path library's platform services: the
// narrow-character Win32 calls.

#include "platform/path_services.hpp"

#include <windows.h>
#include <shlobj.h>

#include <direct.h>

#include <cstring>
#include <vector>

#include "platform/windows/sized_query.hpp"

namespace genkwx::platform {

std::string native_name(const std::string& name) {
    return name;
}

std::string full_path(const std::string& path) {
    return sized_query(261, [&](char* buffer, DWORD size) {
        return GetFullPathNameA(path.c_str(), size, buffer, nullptr);
    });
}

bool make_directory(const std::string& name) {
    return _mkdir(name.c_str()) == 0;
}

bool delete_file(const std::string& name) {
    return DeleteFileA(name.c_str()) != 0;
}

std::string module_file_name() {
    // GetModuleFileNameA cuts a long name short and returns the buffer size
    // rather than the size it needs, so the buffer grows until the name fits.
    std::vector<char> buffer(260);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (n == 0) return std::string();
        if (n < size) return std::string(buffer.data(), n);
        if (buffer.size() >= 65536) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

std::string current_directory() {
    return sized_query(260, [](char* buffer, DWORD size) {
        return GetCurrentDirectoryA(size, buffer);
    });
}

std::string user_data_folder() {
    char buffer[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_APPDATA, FALSE)) return std::string();
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

}  // namespace genkwx::platform
