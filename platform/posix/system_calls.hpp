#pragma once

// The POSIX backend's system calls, each through one pointer, so that a test
// can make any one of them fail (the way {fmt}'s posix-mock does) and see
// the fallback taken. The defaults are the system's own calls.
//
// The last group are the system extras: accelerations that a system may
// lack. Where the build has no such call the default fails with ENOSYS, and
// the backend takes the same fallback as for a file system that refuses it
// (no_such_thing() in errors.hpp); except where the call would tell what a
// file has (attributes, inode flags): a file system's refusal says it has
// none (keeps_none()), ENOSYS says nothing, and the file is rewritten in
// place.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace genkwx::platform::posix {

struct system_calls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*close)(int file);
    ssize_t (*read)(int file, void* buffer, std::size_t size);
    ssize_t (*write)(int file, const void* bytes, std::size_t size);
    ssize_t (*pwrite)(int file, const void* bytes, std::size_t size, off_t offset);
    off_t (*lseek)(int file, off_t offset, int whence);
    int (*fstat)(int file, struct stat* status);
    int (*fstatat)(int folder, const char* name, struct stat* status, int flags);
    int (*linkat)(int from_folder, const char* from, int to_folder, const char* to, int flags);
    int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
    int (*unlinkat)(int folder, const char* name, int flags);
    int (*ftruncate)(int file, off_t size);
    int (*fsync)(int file);
    int (*fchown)(int file, uid_t owner, gid_t group);
    int (*fchmod)(int file, mode_t mode);
    int (*futimens)(int file, const struct timespec times[2]);
    // A write lock on the whole file; `wait` 0: refused (EAGAIN or EACCES)
    // while another holds one.
    int (*lock)(int file, int wait);
    // fcntl with an integer argument (or none, given as 0).
    int (*fcntl)(int file, int command, int argument);
    int (*dup2)(int file, int to);
    int (*poll)(struct pollfd* files, nfds_t count, int timeout);
    // The caller frees the answer.
    char* (*realpath)(const char* name, char* resolved);
    int (*faccessat)(int folder, const char* name, int mode, int flags);
    ssize_t (*readlinkat)(int folder, const char* name, char* buffer, std::size_t size);
    // The room free to an unprivileged process on the file's file system,
    // in bytes (fstatvfs: f_bavail blocks of f_frsize).
    int (*free_room)(int file, unsigned long long* room);

    // ---- Extras ----
    // An unnamed file in the folder (Linux O_TMPFILE).
    int (*open_unnamed)(int folder, int flags, mode_t mode);
    // Gives an open file a name in `folder` (Linux: linkat through /proc).
    int (*link_open_file)(int file, int folder, const char* name);
    // 0 where link_open_file can reach the open file (Linux: /proc mounted).
    int (*can_link_open_file)(int file);
    // Room for `size` bytes from the start without changing the size: holes
    // allocated and shared extents unshared, so that overwriting the range
    // needs no new blocks.
    int (*reserve)(int file, off_t size);
    // 1 where the file system overwrites a file's blocks where they lie, so
    // that reserved room holds (not copy-on-write, not compressing, not a
    // file system of another process); 0 where it may not.
    int (*overwrites_in_place)(int file);
    // Whether the file has extended attributes or an access list that says
    // more than its permission bits: 1, 0, or -1 with errno. ENOSYS: the
    // build cannot look (not: there are none).
    int (*has_attributes)(int file);
    // Extended attributes one by one (access lists and capabilities among
    // them): the names as flistxattr lists them, a value, setting and
    // removing one.
    ssize_t (*list_attributes)(int file, char* names, std::size_t size);
    ssize_t (*get_attribute)(int file, const char* name, void* value, std::size_t size);
    int (*set_attribute)(int file, const char* name, const void* value, std::size_t size);
    int (*remove_attribute)(int file, const char* name);
    // `to` made to share `from`'s content, taking no room (Linux FICLONE).
    int (*clone_file)(int from, int to);
    // A rename that fails with EEXIST rather than replace anything.
    int (*rename_no_replace)(int from_folder, const char* from, int to_folder, const char* to);
    // The inode flags that tell a user something about the file (chattr's),
    // not those of its storage; append_only_flag is one of them.
    int (*inode_flags)(int file, unsigned long* flags);
    // A file's status asked of its file system, past the attributes the
    // kernel keeps cached for FUSE and network file systems (Linux statx
    // with AT_STATX_FORCE_SYNC), in struct stat's terms: the open file
    // `file` where `name` is null, else `name` in the folder `file`, links
    // followed.
    int (*status_afresh)(int file, const char* name, struct stat* status);
    // The range made a hole again, the size kept (Linux FALLOC_FL_PUNCH_HOLE).
    int (*punch_hole)(int file, off_t offset, off_t length);
    // 1 where some of the file's blocks are shared with another file, 0
    // where none are (Linux FIEMAP's shared flag).
    int (*shares_blocks)(int file);
    // The file system's mark that room was allocated to the file past what
    // was written (XFS's prealloc flag): 1 or 0; EOPNOTSUPP where the file
    // system sets no such mark.
    int (*preallocated)(int file);
};

extern system_calls calls;

// The system's own calls, for a test to restore or to pass on to.
system_calls system_defaults();

// `call` again for as long as a signal interrupts it: the one place that
// knows EINTR.
template <typename Call>
auto retrying(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

// openat, close-on-exec, again after an interruption.
inline int open_retrying(int folder, const char* name, int flags, mode_t mode = 0) {
    return retrying([&] { return calls.openat(folder, name, flags | O_CLOEXEC, mode); });
}

// lseek's ways to find data and holes in a sparse file; -1 where the build
// has none, which lseek refuses like a file system that cannot tell.
extern const int seek_data;
extern const int seek_hole;

// The inode flag that makes a folder keep what is put in it; 0 where the
// build has no inode flags.
extern const unsigned long append_only_flag;

}  // namespace genkwx::platform::posix
