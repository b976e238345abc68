// Windows temporaries: named from the start (Windows has no unnamed files),
// opened with delete sharing so that an interruption can remove them while
// they are open.

#include "platform/temporary_file.hpp"

#include <windows.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/windows/system_calls.hpp"

namespace genkwx::platform {

using windows::calls;
using windows::share_all;

namespace {

// A descriptor for a file made or opened with delete sharing.
std::error_code open_shared(const std::string& name, DWORD access, DWORD disposition, int flags,
                            file_handle& file) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (const std::error_code error = calls.create_file(name.c_str(), access, share_all,
                                                        disposition, FILE_ATTRIBUTE_NORMAL, &h)) {
        return error;
    }
    int fd = -1;
    if (const std::error_code error = calls.open_handle(h, flags, &fd)) {
        calls.close_handle(h);
        if (disposition == CREATE_NEW) calls.remove(name.c_str());
        return error;
    }
    file = fd;
    return {};
}

void close_quietly(file_handle& file) {
    if (file != no_file) calls.close(file);
    file = no_file;
}

bool already_there(const std::error_code& error) {
    return error == std::error_code(ERROR_FILE_EXISTS, std::system_category()) ||
           error == std::error_code(ERROR_ALREADY_EXISTS, std::system_category());
}

}  // namespace

std::error_code temporary_file::start(const directory& folder, const std::string& base_name) {
    discard();
    base_name_ = base_name;
    return folder.duplicate(folder_);
}

std::error_code temporary_file::create(const directory& folder, const std::string& base_name,
                                       temporary_file& made) {
    if (const std::error_code error = made.start(folder, base_name)) return error;
    std::string base = base_name;
    if (base.size() > 64) base.resize(64);  // room for the suffix within a name's limit
    static unsigned counter = 0;
    const unsigned long process = GetCurrentProcessId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long stamp = GetTickCount() ^ (++counter * 2654435761u);
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".genkwx-%lx-%lx.tmp", process, stamp);
        const std::string candidate = base + suffix;
        // Made and registered as one step.
        const interrupts_held held;
        const std::error_code error = open_shared(folder.name() + candidate, GENERIC_READ | GENERIC_WRITE,
                                                  CREATE_NEW, _O_BINARY, made.file_);
        if (!error) {
            made.name_ = candidate;
            if (const std::error_code failed = made.removal_.arm(no_file, made.path())) {
                made.discard();
                return failed;
            }
            return {};
        }
        if (!already_there(error)) return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code temporary_file::create_unnamed(const directory& /*folder*/,
                                               const std::string& /*base_name*/,
                                               temporary_file& /*made*/) {
    return std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
}

std::error_code temporary_file::create_named(const directory& folder,
                                             const std::string& base_name,
                                             temporary_file& made) {
    // A new file's security comes from its folder either way.
    return create(folder, base_name, made);
}

std::error_code temporary_file::give_name() {
    return {};
}

std::error_code temporary_file::close() {
    if (file_ == no_file) return {};
    const std::error_code error = calls.close(file_);
    file_ = no_file;
    return error;
}

std::error_code temporary_file::reopen_for_reading() {
    close_quietly(file_);
    if (name_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    return open_shared(path(), GENERIC_READ, OPEN_EXISTING, _O_BINARY | _O_RDONLY, file_);
}

std::error_code temporary_file::publish() {
    if (const std::error_code error = close()) return error;
    const interrupts_held held;
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the name exists.
    if (const std::error_code error =
            calls.move(path().c_str(), (folder_.name() + base_name_).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return error;
    }
    name_.clear();
    removal_.disarm();
    return {};
}

std::error_code temporary_file::replace() {
    if (const std::error_code error = close()) return error;
    const interrupts_held held;
    if (const std::error_code error =
            calls.move(path().c_str(), (folder_.name() + base_name_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error;
    }
    name_.clear();
    removal_.disarm();
    return {};
}

std::error_code temporary_file::remove() {
    const interrupts_held held;
    close_quietly(file_);
    std::error_code error;
    if (!name_.empty()) error = calls.remove(path().c_str());
    name_.clear();
    removal_.disarm();
    return error;
}

}  // namespace genkwx::platform
