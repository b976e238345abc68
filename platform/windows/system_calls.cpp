// The Win32 and C run-time calls behind the Windows backend's seam.

#include "platform/windows/system_calls.hpp"

#include <aclapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace genkwx::platform::windows {

namespace {

// Wraps Win32 and C run-time calls so that each reports its outcome as an error code and its
// results through pointers. Two helpers turn a success test into that code, one from GetLastError
// and one from errno. Both read a per-thread value that a later call may overwrite, so a wrapper
// calls its helper right after the system call. The wrappers are reached through a table of
// pointers, which system_defaults fills and calls holds.
std::error_code win32(bool done) {
    return done ? std::error_code()
                : std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::error_code run_time(bool done) {
    return done ? std::error_code() : std::error_code(errno, std::generic_category());
}

// The null security argument gives a new file the default descriptor, which rename_keeps later
// compares with the original's. On failure *file is INVALID_HANDLE_VALUE, not null.
std::error_code create_file(const char* name, DWORD access, DWORD share, DWORD disposition,
                            DWORD flags, HANDLE* file) {
    *file = CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    return win32(*file != INVALID_HANDLE_VALUE);
}

std::error_code close_handle(HANDLE file) {
    return win32(CloseHandle(file) != 0);
}

std::error_code open(const char* name, int flags, int mode, int* descriptor) {
    *descriptor = _open(name, flags, mode);
    return run_time(*descriptor >= 0);
}

// On success the descriptor owns the handle: closing the descriptor closes both, so close_handle
// must not follow. On failure the handle is still the caller's to close.
std::error_code open_handle(HANDLE file, int flags, int* descriptor) {
    *descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    return run_time(*descriptor >= 0);
}

std::error_code close(int descriptor) {
    return run_time(_close(descriptor) == 0);
}

// End of file is a success with *done at 0; a result of -1 also leaves 0 there but returns errno's
// code.
std::error_code read(int descriptor, void* buffer, unsigned size, unsigned* done) {
    const int n = _read(descriptor, buffer, size);
    *done = n > 0 ? static_cast<unsigned>(n) : 0;
    return run_time(n >= 0);
}

std::error_code write(int descriptor, const void* bytes, unsigned size, unsigned* done) {
    const int n = _write(descriptor, bytes, size);
    *done = n > 0 ? static_cast<unsigned>(n) : 0;
    return run_time(n >= 0);
}

std::error_code seek(int descriptor, std::int64_t offset, int origin, std::int64_t* at) {
    *at = _lseeki64(descriptor, offset, origin);
    return run_time(*at >= 0);
}

std::error_code set_size(int descriptor, std::int64_t size) {
    // _chsize_s returns its error number directly, so the code is built from that result.
    const errno_t error = _chsize_s(descriptor, size);
    return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

std::error_code commit(int descriptor) {
    return run_time(_commit(descriptor) == 0);
}

std::error_code move(const char* from, const char* to, DWORD flags) {
    return win32(MoveFileExA(from, to, flags) != 0);
}

std::error_code remove(const char* name) {
    return win32(DeleteFileA(name) != 0);
}

std::error_code attributes(const char* name, DWORD* answer) {
    *answer = GetFileAttributesA(name);
    return win32(*answer != INVALID_FILE_ATTRIBUTES);
}

std::error_code information_ex(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* answer,
                               DWORD size) {
    return win32(GetFileInformationByHandleEx(file, kind, answer, size) != 0);
}

std::error_code information(HANDLE file, BY_HANDLE_FILE_INFORMATION* answer) {
    return win32(GetFileInformationByHandle(file, answer) != 0);
}

std::error_code file_type(HANDLE file, DWORD* type) {
    // FILE_TYPE_UNKNOWN can be a valid answer or a failure, and only the last error tells them
    // apart. Clearing it first keeps an earlier call's error from being taken for this one's.
    SetLastError(NO_ERROR);
    *type = GetFileType(file);
    return win32(*type != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR);
}

// A buffer that is too small still counts as done: with size 260 and a *length of 300, nothing
// usable was written. The caller must compare *length with size.
std::error_code final_name(HANDLE file, char* buffer, DWORD size, DWORD flags, DWORD* length) {
    *length = GetFinalPathNameByHandleA(file, buffer, size, flags);
    return win32(*length != 0);
}

std::error_code temporary_path(char* buffer, DWORD size, DWORD* length) {
    *length = GetTempPathA(size, buffer);
    return win32(*length != 0);
}

std::error_code lock(HANDLE file, bool wait) {
    // The zeroed structure starts the range at offset 0; the two MAXDWORD halves make its length
    // 2^64 - 1 bytes.
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return win32(LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole) != 0);
}

std::error_code security(HANDLE file, PSID* owner, PACL* access, PSECURITY_DESCRIPTOR* descriptor) {
    // GetSecurityInfo returns its error rather than setting the last one, and ERROR_SUCCESS is 0,
    // which makes an empty code. The owner and access list point into the descriptor, so they are
    // valid only until it is freed.
    const DWORD error =
        GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        owner, nullptr, access, nullptr, descriptor);
    return std::error_code(static_cast<int>(error), std::system_category());
}

}  // namespace

system_calls system_defaults() {
    system_calls c{};
    c.create_file = create_file;
    c.close_handle = close_handle;
    c.open = open;
    c.open_handle = open_handle;
    c.close = close;
    c.read = read;
    c.write = write;
    c.seek = seek;
    c.set_size = set_size;
    c.commit = commit;
    c.move = move;
    c.remove = remove;
    c.attributes = attributes;
    c.information_ex = information_ex;
    c.information = information;
    c.file_type = file_type;
    c.final_name = final_name;
    c.temporary_path = temporary_path;
    c.lock = lock;
    c.security = security;
    return c;
}

// Mutable on purpose: replacing one pointer redirects every later call made through it, including
// those from the console handler's thread.
system_calls calls = system_defaults();

}  // namespace genkwx::platform::windows
