// Which codes mean what on Windows: GetLastError's values in the system
// category, the C run-time's errno values in the generic one.

#include "platform/errors.hpp"

#include <windows.h>

#include <cerrno>
#include <string>

namespace genkwx::platform {

namespace {

bool win32_is(const std::error_code& error, std::initializer_list<DWORD> codes) {
    if (error.category() != std::system_category()) return false;
    for (const DWORD code : codes) {
        if (static_cast<DWORD>(error.value()) == code) return true;
    }
    return false;
}

bool run_time_is(const std::error_code& error, std::initializer_list<int> codes) {
    if (error.category() != std::generic_category()) return false;
    for (const int code : codes) {
        if (error.value() == code) return true;
    }
    return false;
}

}  // namespace

std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::string describe(const std::error_code& error) {
    // The C run-time's errno values carry its own strerror text.
    if (error.category() != std::system_category()) return error.message();
    char* text = nullptr;
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<char*>(&text), 0,
        nullptr);
    if (size == 0 || text == nullptr) return "system error " + std::to_string(error.value());
    std::string line(text, size);
    LocalFree(text);
    // The table's texts are sentences ending in a period and a line break;
    // after a message's `: ` they read as a clause.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' ||
                             line.back() == ' ' || line.back() == '.')) {
        line.pop_back();
    }
    return line.empty() ? "system error " + std::to_string(error.value()) : line;
}

bool no_such_thing(const std::error_code& error) {
    return win32_is(error, {ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION,
                            ERROR_CALL_NOT_IMPLEMENTED, ERROR_INVALID_PARAMETER}) ||
           run_time_is(error, {ENOSYS, EINVAL});
}

bool keeps_none(const std::error_code& error) {
    return no_such_thing(error) && !win32_is(error, {ERROR_CALL_NOT_IMPLEMENTED}) &&
           !run_time_is(error, {ENOSYS});
}

bool no_room(const std::error_code& error) {
    return win32_is(error, {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_FILE_TOO_LARGE}) ||
           run_time_is(error, {ENOSPC, EFBIG});
}

bool already_exists(const std::error_code& error) {
    return win32_is(error, {ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS}) ||
           run_time_is(error, {EEXIST});
}

bool no_links(const std::error_code& error) {
    return no_such_thing(error);
}

}  // namespace genkwx::platform
