// Windows: whether a rename over the existing file keeps what it is.

#include "platform/rename_keeps.hpp"

#include <windows.h>

#include <io.h>

#include <cstring>

#include "platform/windows/system_calls.hpp"

namespace genkwx::platform {

using windows::calls;
using windows::share_all;

namespace {

// Owner and access list of a file; the descriptor is freed with LocalFree.
struct security {
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    explicit security(HANDLE h) {
        if (calls.security(h, &owner, &access, &descriptor)) descriptor = nullptr;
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

bool rename_keeps(temporary_file& temp, file_handle /*target_file*/, const file_status& status) {
    if (status.kind != file_kind::regular || status.links != 1 || temp.path().empty()) return false;
    const std::string target = temp.folder().name() + temp.base_name();
    // A moved-in file keeps its own attributes, not these.
    DWORD attributes = 0;
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ENCRYPTED |
                       FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE |
                       FILE_ATTRIBUTE_REPARSE_POINT;
    if (calls.attributes(target.c_str(), &attributes) || (attributes & kept) != 0) return false;
    // Owners live in security descriptors, which a new file gets from its
    // folder and its creator: whether that came out as the original's.
    HANDLE original = INVALID_HANDLE_VALUE;
    if (calls.create_file(target.c_str(), READ_CONTROL, share_all, OPEN_EXISTING, 0, &original)) {
        return false;
    }
    const security theirs(original);
    calls.close_handle(original);
    const security ours(reinterpret_cast<HANDLE>(_get_osfhandle(temp.handle())));
    return theirs.known() && ours.known() && EqualSid(theirs.owner, ours.owner) &&
           same_access(theirs.access, ours.access);
}

bool rename_still_keeps(temporary_file& /*temp*/, file_handle /*target_file*/,
                        const file_status& /*status*/) {
    // Writing takes nothing that rename_keeps asked about.
    return true;
}

}  // namespace genkwx::platform
