// Windows: a console shows narrow bytes in its own code page, which the user
// chose and which this process must leave alone; the wide call shows any
// name as it is.

#include "platform/console.hpp"

#include "platform/errors.hpp"

#include <windows.h>

#include <io.h>

#include <climits>
#include <cstddef>
#include <string>

namespace genkwx::platform {

namespace {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

// The process's narrow strings are in its ANSI code page, which the
// executable's manifest makes UTF-8 (older systems ignore that setting and
// keep their own code page, which CP_ACP then follows as well).
bool to_wide(const std::string& text, std::wstring& wide) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n) == n;
}

bool write_console(HANDLE console, const std::wstring& text) {
    const wchar_t* p = text.data();
    std::size_t left = text.size();
    while (left != 0) {
        // Bounded pieces, never splitting a surrogate pair between two calls.
        DWORD piece = left > 8192 ? 8192 : static_cast<DWORD>(left);
        if (piece < left && piece > 1 && p[piece - 1] >= 0xD800 && p[piece - 1] <= 0xDBFF) --piece;
        DWORD written = 0;
        if (!WriteConsoleW(console, p, piece, &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

}  // namespace

std::error_code write_line(file_handle stream, const std::string& line) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
    if (is_console(h)) {
        // The line ends a text-mode stream would have written.
        std::string text;
        for (const char c : line) {
            if (c == '\n') text += '\r';
            text += c;
        }
        text += "\r\n";
        std::wstring wide;
        if (to_wide(text, wide)) {
            return write_console(h, wide) ? std::error_code() : last_error();
        }
    }
    const std::string text = line + '\n';
    return write_all(stream, text.data(), text.size());
}

bool reader_has_left(file_handle stream) {
    // A Windows pipe tells no reader's absence apart from the write that met
    // it: the answer is that failure's error, kept before any call here can
    // change it.
    const DWORD failure = GetLastError();
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_PIPE) return false;
    return failure == ERROR_NO_DATA || failure == ERROR_BROKEN_PIPE ||
           failure == ERROR_PIPE_NOT_CONNECTED;
}

bool is_terminal(file_handle stream) {
    return is_console(reinterpret_cast<HANDLE>(_get_osfhandle(stream)));
}

std::error_code write_text(file_handle stream, const std::string& text) {
    // The progress line holds digits and names of the process's code page;
    // a console takes it through the same wide call as a line.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
    std::wstring wide;
    if (is_console(h) && to_wide(text, wide)) {
        return write_console(h, wide) ? std::error_code() : last_error();
    }
    return write_all(stream, text.data(), text.size());
}

}  // namespace genkwx::platform
