#pragma once

// The Windows backend's system calls, each through one pointer, so that a
// test can make any one of them fail, as the POSIX seam lets it. Each entry
// is one Win32 or C run-time call that answers in one convention: the
// system's error code, empty when it was done, results through pointers.
// Win32 errors come in the system category (GetLastError's values), the C
// run-time's in the generic one (errno's).

#include <windows.h>

#include <cstdint>
#include <system_error>

namespace genkwx::platform::windows {

struct system_calls {
    // CreateFileA.
    std::error_code (*create_file)(const char* name, DWORD access, DWORD share, DWORD disposition,
                                   DWORD flags, HANDLE* file);
    std::error_code (*close_handle)(HANDLE file);
    // _open, and _open_osfhandle for a handle made by create_file.
    std::error_code (*open)(const char* name, int flags, int mode, int* descriptor);
    std::error_code (*open_handle)(HANDLE file, int flags, int* descriptor);
    // _close, _read, _write, _lseeki64, _chsize_s, _commit.
    std::error_code (*close)(int descriptor);
    std::error_code (*read)(int descriptor, void* buffer, unsigned size, unsigned* done);
    std::error_code (*write)(int descriptor, const void* bytes, unsigned size, unsigned* done);
    std::error_code (*seek)(int descriptor, std::int64_t offset, int origin, std::int64_t* at);
    std::error_code (*set_size)(int descriptor, std::int64_t size);
    std::error_code (*commit)(int descriptor);
    // MoveFileExA, DeleteFileA, GetFileAttributesA.
    std::error_code (*move)(const char* from, const char* to, DWORD flags);
    std::error_code (*remove)(const char* name);
    std::error_code (*attributes)(const char* name, DWORD* attributes);
    // GetFileInformationByHandleEx, GetFileInformationByHandle, GetFileType
    // (FILE_TYPE_UNKNOWN with an error is a failure).
    std::error_code (*information_ex)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* answer,
                                      DWORD size);
    std::error_code (*information)(HANDLE file, BY_HANDLE_FILE_INFORMATION* answer);
    std::error_code (*file_type)(HANDLE file, DWORD* type);
    // GetFinalPathNameByHandleA and GetTempPathA: the length written, or
    // the size needed, as the calls answer.
    std::error_code (*final_name)(HANDLE file, char* buffer, DWORD size, DWORD flags,
                                  DWORD* length);
    std::error_code (*temporary_path)(char* buffer, DWORD size, DWORD* length);
    // LockFileEx over the whole file, exclusive; `wait` false:
    // ERROR_LOCK_VIOLATION while another holds it.
    std::error_code (*lock)(HANDLE file, bool wait);
    // GetSecurityInfo: owner and access list; LocalFree frees `descriptor`.
    std::error_code (*security)(HANDLE file, PSID* owner, PACL* access,
                                PSECURITY_DESCRIPTOR* descriptor);
};

extern system_calls calls;

// Every sharing, delete included, so that an interruption can remove a
// temporary while it is open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's own calls, for a test to restore or to pass on to.
system_calls system_defaults();

}  // namespace genkwx::platform::windows
