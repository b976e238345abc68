// POSIX: whether a rename over the existing file keeps what it is.

#include "platform/rename_keeps.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/errors.hpp"
#include "platform/posix/attributes.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

namespace {

// Gives `file` the owner, group, attributes and permission bits of `like`
// (open as `like_file`), as far as the process may. The owner first: a
// change of owner takes set-id bits and capabilities, which the attributes
// and the mode then give back.
void give_what_the_target_has(int file, int like_file, const file_status& like) {
    if (calls.fchown(file, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) != 0) {
        return;
    }
    // What it could not give, has_what_the_target_has finds missing.
    (void)posix::copy_attributes(like_file, file);
    calls.fchmod(file, static_cast<mode_t>(like.mode & 07777));
}

// Whether `file` has all that `like` has and a rename would otherwise
// change, and no more.
bool has_what_the_target_has(int file, int like_file, const file_status& like) {
    file_status made;
    if (status_of(file, made) || made.owner != like.owner || made.group != like.group ||
        made.mode != like.mode) {
        return false;
    }
    // Attributes it lacks, or got from its folder (a default access list).
    if (!posix::same_attributes(like_file, file)) return false;
    // Inode flags: the original's would be lost, the folder's inherited.
    unsigned long theirs = 0;
    unsigned long ours = 0;
    if (calls.inode_flags(like_file, &theirs) != 0 && !keeps_none(last_error())) return false;
    if (calls.inode_flags(file, &ours) != 0 && !keeps_none(last_error())) return false;
    return theirs == ours;
}

}  // namespace

bool rename_keeps(temporary_file& temp, file_handle target_file, const file_status& status) {
    if (status.kind != file_kind::regular || status.links != 1) return false;
    // Access lists, security labels and other attributes belong to the file:
    // what the build cannot see, a new file could not be given.
    if (calls.has_attributes(target_file) < 0 && !keeps_none(last_error())) return false;
    struct stat dir;
    if (calls.fstat(temp.folder().handle(), &dir) != 0 || temp.folder().is_append_only()) return false;
    // In a sticky folder only the file's or the folder's owner may replace it.
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && dir.st_uid != me &&
        static_cast<std::uint64_t>(me) != status.owner) {
        return false;
    }
    if (!temp.folder().is_writable()) return false;
    give_what_the_target_has(temp.handle(), target_file, status);
    return has_what_the_target_has(temp.handle(), target_file, status);
}

bool rename_still_keeps(temporary_file& temp, file_handle target_file, const file_status& status) {
    give_what_the_target_has(temp.handle(), target_file, status);
    return has_what_the_target_has(temp.handle(), target_file, status);
}

}  // namespace genkwx::platform
