// Windows implementation of the tool's platform services: the
// narrow-character Win32 calls and the C run-time's file descriptors.

#include "platform/tool_services.hpp"

#include <windows.h>
#include <aclapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "paths/separator.hpp"
#include "platform/windows/sized_query.hpp"

namespace genkwx::platform {

// ---- Process -----------------------------------------------------------

namespace {

// Owned by whoever takes it out with exchange(): the console handler runs on
// a thread of its own and may race the main thread's keep_on_interrupt.
std::atomic<char*> interrupted_files[temporaries_at_once] = {};

// Held by the main thread while it creates a file and registers it; the
// handler waits for it, so it sees the file either registered or not there.
SRWLOCK interrupt_lock = SRWLOCK_INIT;

BOOL WINAPI remove_on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        AcquireSRWLockExclusive(&interrupt_lock);
        // The file was opened with delete sharing, so it goes away once the
        // process has ended and closed it. The name is left allocated: the
        // process is about to end.
        for (auto& file : interrupted_files) {
            if (char* name = file.exchange(nullptr)) DeleteFileA(name);
        }
        ReleaseSRWLockExclusive(&interrupt_lock);
    }
    return FALSE;  // let the default handling end the process
}

// A descriptor for a file created with delete sharing, so that an interrupt
// can remove it while it is still open.
file_handle create_file(const std::string& name) {
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return no_file;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(name.c_str());
        return no_file;
    }
    return fd;
}

}  // namespace

void prepare_process() {
    // No dialog box for a drive without a medium: a failed open is reported.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A standard stream the process was started without keeps its number
    // reserved by the C run-time, and writing to it fails: unlike POSIX,
    // there is nothing to occupy here.
    SetConsoleCtrlHandler(remove_on_console_event, TRUE);
}

void set_binary_standard_output() {
    // Text mode would turn LF into CR LF and CR LF into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
}

int remove_on_interrupt(const temporary_file& temp) {
    if (temp.name.empty()) return -1;
    const std::string name = temporary_path(temp);
    for (int slot = 0; slot < temporaries_at_once; ++slot) {
        if (interrupted_files[slot].load() != nullptr) continue;
        char* copy = static_cast<char*>(std::malloc(name.size() + 1));
        if (copy == nullptr) return -1;
        std::memcpy(copy, name.c_str(), name.size() + 1);
        interrupted_files[slot].store(copy);
        return slot;
    }
    return -1;
}

void keep_on_interrupt(int slot) {
    if (slot < 0 || slot >= temporaries_at_once) return;
    std::free(interrupted_files[slot].exchange(nullptr));
}

void clean_up_now() {
    // Without the lock, which this thread may be holding already.
    for (auto& file : interrupted_files) {
        if (char* name = file.exchange(nullptr)) DeleteFileA(name);
    }
}

void hold_interrupts() {
    AcquireSRWLockExclusive(&interrupt_lock);
}

void release_interrupts() {
    ReleaseSRWLockExclusive(&interrupt_lock);
}

// ---- Files -------------------------------------------------------------

namespace {

// Opens `name` to ask about it, following links; directories open too.
HANDLE open_to_query(const std::string& name) {
    return CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The file's name as the system knows it, in the \\?\ form.
std::string final_name(HANDLE h) {
    return sized_query(MAX_PATH, [&](char* buffer, DWORD size) {
        return GetFinalPathNameByHandleA(h, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

// The file id query answers where the older one fails: on a handle that Wine
// made from a Unix descriptor (a redirection by a Unix shell), which gives
// no volume though.
bool identify(HANDLE h, file_status& status) {
    FILE_ID_INFO id;
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) &&
        GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        status.kind = standard.Directory ? file_kind::directory : file_kind::regular;
        std::memcpy(&status.identity, id.FileId.Identifier, 8);
        std::memcpy(&status.identity_high, id.FileId.Identifier + 8, 8);
        status.device = id.VolumeSerialNumber;
        status.device_known = id.VolumeSerialNumber != 0;
        status.links = standard.NumberOfLinks;
        status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
        status.identified = true;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::directory
                                                                           : file_kind::regular;
    status.device = info.dwVolumeSerialNumber;
    status.device_known = true;
    status.identity = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.links = info.nNumberOfLinks;
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.identified = true;
    return true;
}

bool fill_status(HANDLE h, file_status& status) {
    status = file_status();
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        // Consoles, pipes and NUL have no identity to compare.
        status.kind = file_kind::other;
        return true;
    }
    if (!identify(h, status)) status.kind = file_kind::regular;  // a file, of unknown identity
    return true;
}

}  // namespace

bool status_of(file_handle file, file_status& status) {
    return fill_status(reinterpret_cast<HANDLE>(_get_osfhandle(file)), status);
}

bool status_of(const std::string& name, file_status& status) {
    const HANDLE h = open_to_query(name);
    const bool known = fill_status(h, status);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!known) status = file_status();
    return known;
}

bool is_symbolic_link(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string link_target(const std::string& name) {
    const HANDLE h = open_to_query(name);
    if (h == INVALID_HANDLE_VALUE) return name;
    std::string target = final_name(h);
    CloseHandle(h);
    if (target.empty()) return name;
    // Give the ordinary form of the \\?\ answer.
    if (target.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + target.substr(8);
    if (target.compare(0, 4, "\\\\?\\") == 0) return target.substr(4);
    return target;
}

void split_name(const std::string& name, std::string& folder, std::string& last) {
    // The folder part ends at the last separator of either kind, or after a
    // drive's colon ("D:name" lies in D:'s current folder).
    std::size_t cut = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (is_separator(name[i]) || (i == 1 && name[i] == ':')) cut = i + 1;
    }
    folder = name.substr(0, cut);
    last = name.substr(cut);
}

file_handle open_for_reading(const std::string& name) {
    // A folder does not open here, so it is no input file.
    const int fd = _open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return fd < 0 ? no_file : fd;
}

bool can_open_for_reading(const std::string& name) {
    const int fd = _open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return false;
    _close(fd);
    return true;
}

file_handle open_for_rewriting(const std::string& name) {
    int fd = _open(name.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0 && errno == EACCES) fd = _open(name.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return no_file;
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        _close(fd);
        return no_file;
    }
    return fd;
}

file_handle open_truncating(const std::string& name) {
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    return fd < 0 ? no_file : fd;
}

bool create_temporary(const std::string& folder, const std::string& last,
                      temporary_file& temp) {
    // Windows has no unnamed files: the temporary is named from the start.
    temp = temporary_file();
    temp.folder = folder;
    temp.last = last;
    std::string base = last;
    if (base.size() > 64) base.resize(64);  // room for the suffix within a name's limit
    static unsigned counter = 0;
    const unsigned long process = GetCurrentProcessId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long stamp = GetTickCount() ^ (++counter * 2654435761u);
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".genkwx-%lx-%lx.tmp", process, stamp);
        const std::string candidate = base + suffix;
        const file_handle fd = create_file(folder + candidate);
        if (fd != no_file) {
            temp.file = fd;
            temp.name = candidate;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool create_unnamed(const std::string& /*folder*/, const std::string& /*last*/,
                    temporary_file& /*temp*/) {
    return false;
}

bool create_named(const std::string& folder, const std::string& last, temporary_file& temp) {
    // A new file's security comes from its folder either way.
    return create_temporary(folder, last, temp);
}

bool name_temporary(temporary_file& temp) {
    return !temp.name.empty();
}

bool reopen_temporary(temporary_file& temp) {
    if (temp.file != no_file) _close(temp.file);
    temp.file = no_file;
    if (temp.name.empty()) return false;
    const HANDLE h = CreateFileA(temporary_path(temp).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    temp.file = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDONLY);
    if (temp.file < 0) {
        CloseHandle(h);
        temp.file = no_file;
        return false;
    }
    return true;
}

bool link_temporary(temporary_file& /*temp*/) {
    return false;
}

bool move_temporary(temporary_file& temp) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the name exists.
    if (temp.name.empty() || MoveFileExA(temporary_path(temp).c_str(),
                                         (temp.folder + temp.last).c_str(),
                                         MOVEFILE_WRITE_THROUGH) == 0) {
        return false;
    }
    temp.name.clear();
    return true;
}

bool replace_with_temporary(temporary_file& temp) {
    if (temp.name.empty() ||
        MoveFileExA(temporary_path(temp).c_str(), (temp.folder + temp.last).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return false;
    }
    temp.name.clear();
    return true;
}

bool delete_temporary(temporary_file& temp) {
    if (temp.name.empty()) return true;
    if (DeleteFileA(temporary_path(temp).c_str()) == 0) return false;
    temp.name.clear();
    return true;
}

void close_temporary(temporary_file& temp) {
    if (temp.file != no_file) _close(temp.file);
    temp.file = no_file;
}

std::string temporary_folder() {
    std::string folder = sized_query(MAX_PATH + 1, [](char* buffer, DWORD size) {
        return GetTempPathA(size, buffer);
    });
    if (!folder.empty() && !is_separator(folder.back())) folder += '\\';
    return folder;
}

namespace {

// Owner and access list of a file; the descriptor is freed with LocalFree.
struct security {
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    explicit security(HANDLE h) {
        if (GetSecurityInfo(h, SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                            nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
            descriptor = nullptr;
        }
    }
    security(const security&) = delete;
    security& operator=(const security&) = delete;
    ~security() {
        if (descriptor != nullptr) LocalFree(descriptor);
    }
    bool known() const { return descriptor != nullptr && owner != nullptr; }
};

bool same_access(const ACL* a, const ACL* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

}  // namespace

bool rename_keeps_file(const std::string& target, const file_status& status) {
    if (status.kind != file_kind::regular || status.links != 1) return false;
    // A moved-in file keeps its own attributes, not these.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ENCRYPTED |
                       FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE |
                       FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept) == 0;
}

void copy_owner(file_handle /*file*/, file_handle /*like_file*/, const file_status& /*like*/) {
    // Windows keeps owners in security descriptors, which a new file gets
    // from its folder and its creator; security_matches tells whether that
    // came out as the original's.
}

bool security_matches(file_handle file, const std::string& like, file_handle /*like_file*/,
                      const file_status& /*status*/) {
    const HANDLE original = CreateFileA(like.c_str(), READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (original == INVALID_HANDLE_VALUE) return false;
    const security theirs(original);
    CloseHandle(original);
    const security ours(reinterpret_cast<HANDLE>(_get_osfhandle(file)));
    return theirs.known() && ours.known() && EqualSid(theirs.owner, ours.owner) &&
           same_access(theirs.access, ours.access);
}

bool flush_to_disk(file_handle file) {
    return _commit(file) == 0;
}

bool seek(file_handle file, std::uint64_t offset) {
    return _lseeki64(file, static_cast<__int64>(offset), SEEK_SET) == static_cast<__int64>(offset);
}

bool set_size(file_handle file, std::uint64_t size) {
    return _chsize_s(file, static_cast<__int64>(size)) == 0;
}

reservation reserve(file_handle /*file*/, std::uint64_t /*size*/) {
    // None that keeps the size: the old content is kept in a copy instead.
    return reservation::not_possible;
}

bool lock_for_writing(file_handle file) {
    // Windows' locks bind every writer, and this one waits for the others.
    OVERLAPPED whole{};
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0 ||
           GetLastError() == ERROR_NOT_SUPPORTED || GetLastError() == ERROR_INVALID_FUNCTION;
}

bool copy_content(file_handle from, file_handle to, std::uint64_t size) {
    if (!seek(from, 0)) return false;
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::ptrdiff_t n = read(from, buffer.data(), buffer.size());
        if (n <= 0) return false;
        if (!write_all_at(to, buffer.data(), static_cast<std::size_t>(n), copied)) return false;
        copied += static_cast<std::uint64_t>(n);
    }
    return copied == size;
}

privileges privileges_of(file_handle /*file*/) {
    // Nothing a write takes away.
    privileges none;
    none.known = true;
    return none;
}

bool restore_privileges(file_handle /*file*/, const privileges& /*saved*/) {
    return true;
}

bool copy_attributes(file_handle /*from*/, file_handle /*to*/) {
    // What a moved-in file would lack, rename_keeps_file and
    // security_matches have asked already.
    return true;
}

bool write_all_at(file_handle file, const char* bytes, std::size_t size, std::uint64_t offset) {
    const __int64 was = _telli64(file);
    const bool done = was >= 0 && seek(file, offset) && write_all(file, bytes, size);
    return seek(file, static_cast<std::uint64_t>(was)) && done;
}

std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size) {
    const unsigned chunk = size > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
    return _read(file, buffer, chunk);
}

bool write_all(file_handle file, const char* bytes, std::size_t size) {
    // The descriptor's mode decides the line ends: standard error and the
    // status line stay in text mode, like any Windows program's messages.
    while (size != 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int n = _write(file, bytes, chunk);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool close(file_handle file) {
    return _close(file) == 0;
}

std::string status_name(const std::string& given, const std::string& /*written*/) {
    return full_path(given);
}

}  // namespace genkwx::platform
