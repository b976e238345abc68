// The system calls behind the POSIX backend's seam. Only the small bodies of
// the extras depend on what the build found; each one that is not there
// fails with ENOSYS, which the backend treats like a file system's refusal.

#include "platform/posix/system_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errors.hpp"
#include "platform/posix/ioctl_request.hpp"
#include "platform/posix/system_extras.hpp"

#if GENKWX_HAVE_FALLOCATE_KEEP_SIZE
// The kernel's own list of fallocate modes: glibc's <fcntl.h> includes it,
// musl's names only the first two.
#include <linux/falloc.h>
#endif
#if GENKWX_HAVE_FLISTXATTR || GENKWX_HAVE_FLISTXATTR_OPTIONS
#include <sys/xattr.h>
#endif
#if GENKWX_HAVE_FS_IOC_GETFLAGS || GENKWX_HAVE_FICLONE || GENKWX_HAVE_FS_IOC_FSGETXATTR
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#if GENKWX_HAVE_FIEMAP
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#if GENKWX_HAVE_RENAMEAT2_SYSCALL && !GENKWX_HAVE_RENAMEAT2
#include <linux/fs.h>
#include <sys/syscall.h>
#endif
#if GENKWX_HAVE_FSTATFS_TYPE
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#if GENKWX_HAVE_EXTATTR
#include <sys/extattr.h>
#endif
#if GENKWX_HAVE_STATX_FORCE_SYNC
#include <sys/sysmacros.h>
#endif
#if GENKWX_HAVE_ACL_EXTENDED || GENKWX_HAVE_ACL_IS_TRIVIAL
#include <sys/acl.h>
#endif

namespace genkwx::platform::posix {

namespace {

[[maybe_unused]] int not_built() {
    errno = ENOSYS;
    return -1;
}

// Answers of a file system that keeps no such thing: there is none to see.
[[maybe_unused]] bool none_kept(int error) {
    return keeps_none(std::error_code(error, std::system_category()));
}

int open_at(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}

int fcntl_int(int file, int command, int argument) {
    return ::fcntl(file, command, argument);
}

int open_unnamed(int folder, int flags, mode_t mode) {
#if GENKWX_HAVE_O_TMPFILE
    return ::openat(folder, ".", flags | O_TMPFILE, mode);
#else
    (void)folder, (void)flags, (void)mode;
    return not_built();
#endif
}

int link_open_file(int file, int folder, const char* name) {
#if GENKWX_HAVE_PROC_SELF_FD
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    return ::linkat(AT_FDCWD, path.c_str(), folder, name, AT_SYMLINK_FOLLOW);
#else
    (void)file, (void)folder, (void)name;
    return not_built();
#endif
}

int can_link_open_file(int file) {
#if GENKWX_HAVE_PROC_SELF_FD
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    return ::access(path.c_str(), F_OK);
#else
    (void)file;
    return not_built();
#endif
}

int lock(int file, int wait) {
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
#if GENKWX_HAVE_OFD_LOCKS
    // Held by the open file, not the process: no other descriptor's close
    // lets it go.
    return ::fcntl(file, wait != 0 ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
#else
    return ::fcntl(file, wait != 0 ? F_SETLKW : F_SETLK, &whole);
#endif
}

int reserve(int file, off_t size) {
#if GENKWX_HAVE_FALLOCATE_KEEP_SIZE
    // Unsharing allocates too; a file system that shares no blocks refuses
    // it and allocates the holes alone.
    if (::fallocate(file, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, 0, size) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != EINVAL) return -1;
    return ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, size);
#elif GENKWX_HAVE_F_PREALLOCATE
    // macOS allocates from the file's physical end: only what is missing.
    struct stat st;
    if (::fstat(file, &st) != 0) return -1;
    const off_t allocated = static_cast<off_t>(st.st_blocks) * 512;
    if (size <= allocated) return 0;
    fstore_t store{};
    store.fst_flags = F_ALLOCATEALL;
    store.fst_posmode = F_PEOFPOSMODE;
    store.fst_offset = 0;
    store.fst_length = size - allocated;
    return ::fcntl(file, F_PREALLOCATE, &store) == -1 ? -1 : 0;
#else
    // FreeBSD's posix_fallocate would change the size, which the new end
    // written first does as well and undoes on failure.
    (void)file, (void)size;
    return not_built();
#endif
}

int overwrites_in_place(int file) {
#if GENKWX_HAVE_FSTATFS_TYPE
    struct statfs st;
    if (::fstatfs(file, &st) != 0) return -1;
    // Those known to keep a block where it lies once allocated and unshared.
    // Btrfs copies on write, FUSE and network file systems keep their own
    // counsel, overlayfs copies a file up on its first write.
    switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return 1;
    default:
        return 0;
    }
#else
    (void)file;
    return not_built();
#endif
}

// Extended attributes: 1 where the file has any, 0 where none.
[[maybe_unused]] int any_extended(ssize_t listed) {
    if (listed > 0) return 1;
    if (listed == 0 || none_kept(errno)) return 0;
    return -1;
}

#if GENKWX_HAVE_EXTATTR
// FreeBSD: the user namespace, and the system one where the process may
// read it (root).
template <typename List>
int any_extattr(List list) {
    for (const int space : {EXTATTR_NAMESPACE_USER, EXTATTR_NAMESPACE_SYSTEM}) {
        const ssize_t listed = list(space);
        if (listed > 0) return 1;
        if (listed < 0 && errno != EPERM && !none_kept(errno)) return -1;
    }
    return 0;
}
#endif

#if GENKWX_HAVE_ACL_EXTENDED
// macOS: access lists live beside the extended attributes, unlisted; a
// file without one answers ENOENT.
int any_entries(acl_t acl) {
    if (acl == nullptr) return errno == ENOENT || none_kept(errno) ? 0 : -1;
    acl_entry_t entry;
    const int found = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry) == 0 ? 1 : 0;
    ::acl_free(acl);
    return found;
}
#endif

#if GENKWX_HAVE_ACL_IS_TRIVIAL
// FreeBSD: the kind of list the file system keeps (NFSv4 on ZFS, POSIX.1e
// on UFS), then whether it says more than the permission bits.
template <typename Get>
int non_trivial(long nfs4, long posix1e, Get get) {
    if (nfs4 <= 0 && posix1e <= 0) return 0;
    acl_t acl = get(nfs4 > 0 ? ACL_TYPE_NFS4 : ACL_TYPE_ACCESS);
    if (acl == nullptr) return none_kept(errno) ? 0 : -1;
    int trivial = 0;
    const int result = ::acl_is_trivial_np(acl, &trivial);
    ::acl_free(acl);
    if (result != 0) return -1;
    return trivial != 0 ? 0 : 1;
}
#endif

// 1, 0 or -1 (with its errno) from each of two sources: any 1 wins, then
// the first failure.
[[maybe_unused]] int either(int a, int a_error, int b, int b_error) {
    if (a == 1 || b == 1) return 1;
    if (a < 0 || b < 0) {
        errno = a < 0 ? a_error : b_error;
        return -1;
    }
    return 0;
}

int has_attributes(int file) {
#if GENKWX_HAVE_FLISTXATTR
    // Linux: access lists are among the attributes.
    return any_extended(::flistxattr(file, nullptr, 0));
#elif GENKWX_HAVE_ACL_EXTENDED
#if GENKWX_HAVE_FLISTXATTR_OPTIONS
    const int extended = any_extended(::flistxattr(file, nullptr, 0, 0));
#else
    // Without the attribute calls the build cannot tell there are none.
    const int extended = not_built();
#endif
    const int extended_error = errno;
    const int listed = any_entries(::acl_get_fd_np(file, ACL_TYPE_EXTENDED));
    return either(extended, extended_error, listed, errno);
#elif GENKWX_HAVE_EXTATTR && GENKWX_HAVE_ACL_IS_TRIVIAL
    const int extended =
        any_extattr([file](int space) { return ::extattr_list_fd(file, space, nullptr, 0); });
    const int extended_error = errno;
    const int listed =
        non_trivial(::fpathconf(file, _PC_ACL_NFS4), ::fpathconf(file, _PC_ACL_EXTENDED),
                    [file](acl_type_t type) { return ::acl_get_fd_np(file, type); });
    return either(extended, extended_error, listed, errno);
#else
    (void)file;
    return not_built();
#endif
}

ssize_t list_attributes(int file, char* names, std::size_t size) {
#if GENKWX_HAVE_FLISTXATTR
    return ::flistxattr(file, names, size);
#else
    (void)file, (void)names, (void)size;
    return not_built();
#endif
}

ssize_t get_attribute(int file, const char* name, void* value, std::size_t size) {
#if GENKWX_HAVE_FLISTXATTR
    return ::fgetxattr(file, name, value, size);
#else
    (void)file, (void)name, (void)value, (void)size;
    return not_built();
#endif
}

int set_attribute(int file, const char* name, const void* value, std::size_t size) {
#if GENKWX_HAVE_FLISTXATTR
    return ::fsetxattr(file, name, value, size, 0);
#else
    (void)file, (void)name, (void)value, (void)size;
    return not_built();
#endif
}

int remove_attribute(int file, const char* name) {
#if GENKWX_HAVE_FLISTXATTR
    return ::fremovexattr(file, name);
#else
    (void)file, (void)name;
    return not_built();
#endif
}

int clone_file(int from, int to) {
#if GENKWX_HAVE_FICLONE
    return ::ioctl(to, ioctl_request(&::ioctl, FICLONE), from);
#else
    (void)from, (void)to;
    return not_built();
#endif
}

int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
#if GENKWX_HAVE_RENAMEAT2
    return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
#elif GENKWX_HAVE_RENAMEAT2_SYSCALL
    // A C library without the wrapper (musl): the kernel's call itself.
    return static_cast<int>(::syscall(SYS_renameat2, from_folder, from, to_folder, to, RENAME_NOREPLACE));
#elif GENKWX_HAVE_RENAMEAT2_AT_FLAG
    // FreeBSD, in releases that have renameat2.
    return ::renameat2(from_folder, from, to_folder, to, AT_RENAME_NOREPLACE);
#elif GENKWX_HAVE_RENAMEATX_NP
    // macOS.
    return ::renameatx_np(from_folder, from, to_folder, to, RENAME_EXCL);
#else
    (void)from_folder, (void)from, (void)to_folder, (void)to;
    return not_built();
#endif
}

int inode_flags(int file, unsigned long* flags) {
#if GENKWX_HAVE_FS_IOC_GETFLAGS
    // The kernel reads and writes an int, whatever the macro's type says.
    int value = 0;
    if (::ioctl(file, ioctl_request(&::ioctl, FS_IOC_GETFLAGS), &value) != 0) return -1;
    constexpr unsigned long told =
        FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_IMMUTABLE_FL | FS_APPEND_FL |
        FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_ENCRYPT_FL | FS_JOURNAL_DATA_FL |
        FS_NOTAIL_FL | FS_DIRSYNC_FL | FS_TOPDIR_FL | FS_NOCOW_FL | FS_DAX_FL |
        FS_PROJINHERIT_FL | FS_CASEFOLD_FL;
    *flags = static_cast<unsigned int>(value) & told;
    return 0;
#elif GENKWX_HAVE_ST_FLAGS
    // The BSDs' and macOS's file flags (chflags), those both have; the
    // storage's own (compressed, dataless ...) left out.
    struct stat st;
    if (::fstat(file, &st) != 0) return -1;
    constexpr unsigned long told = UF_NODUMP | UF_IMMUTABLE | UF_APPEND | UF_OPAQUE | UF_HIDDEN |
                                   SF_ARCHIVED | SF_IMMUTABLE | SF_APPEND;
    *flags = static_cast<unsigned long>(st.st_flags) & told;
    return 0;
#else
    (void)file, (void)flags;
    return not_built();
#endif
}

#if GENKWX_HAVE_STATX_FORCE_SYNC
timespec time_of(const struct statx_timestamp& t) {
    timespec converted{};
    converted.tv_sec = static_cast<time_t>(t.tv_sec);
    converted.tv_nsec = static_cast<long>(t.tv_nsec);
    return converted;
}
#endif

int status_afresh(int file, const char* name, struct stat* status) {
#if GENKWX_HAVE_STATX_FORCE_SYNC
    struct statx x;
    const int flags = AT_STATX_FORCE_SYNC | (name == nullptr ? AT_EMPTY_PATH : 0);
    if (::statx(file, name == nullptr ? "" : name, flags, STATX_BASIC_STATS, &x) != 0) return -1;
    // What the identity checks compare must all have come back.
    constexpr unsigned needed =
        STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if ((x.stx_mask & needed) != needed) {
        errno = ENOTSUP;
        return -1;
    }
    *status = {};
    status->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    status->st_ino = static_cast<ino_t>(x.stx_ino);
    status->st_mode = static_cast<mode_t>(x.stx_mode);
    status->st_nlink = static_cast<nlink_t>(x.stx_nlink);
    status->st_uid = static_cast<uid_t>(x.stx_uid);
    status->st_gid = static_cast<gid_t>(x.stx_gid);
    status->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    status->st_size = static_cast<off_t>(x.stx_size);
    status->st_blksize = static_cast<blksize_t>(x.stx_blksize);
    status->st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    status->st_atim = time_of(x.stx_atime);
    status->st_mtim = time_of(x.stx_mtime);
    status->st_ctim = time_of(x.stx_ctime);
    return 0;
#else
    (void)file, (void)name, (void)status;
    return not_built();
#endif
}

int punch_hole(int file, off_t offset, off_t length) {
#if GENKWX_HAVE_FALLOCATE_KEEP_SIZE && defined(FALLOC_FL_PUNCH_HOLE)
    return ::fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
#else
    (void)file, (void)offset, (void)length;
    return not_built();
#endif
}

int free_room(int file, unsigned long long* room) {
    struct statvfs st;
    if (::fstatvfs(file, &st) != 0) return -1;
    *room = static_cast<unsigned long long>(st.f_bavail) *
            static_cast<unsigned long long>(st.f_frsize);
    return 0;
}

int shares_blocks(int file) {
#if GENKWX_HAVE_FIEMAP
    // The extents in batches, from the start to the last one.
    constexpr unsigned batch = 64;
    alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) +
                                                batch * sizeof(struct fiemap_extent)];
    std::uint64_t at = 0;
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        auto* map = reinterpret_cast<struct fiemap*>(buffer);
        map->fm_start = at;
        map->fm_length = FIEMAP_MAX_OFFSET - at;
        map->fm_extent_count = batch;
        if (::ioctl(file, ioctl_request(&::ioctl, FS_IOC_FIEMAP), map) != 0) return -1;
        if (map->fm_mapped_extents == 0) return 0;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            if ((e.fe_flags & FIEMAP_EXTENT_SHARED) != 0) return 1;
            if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0) return 0;
            at = e.fe_logical + e.fe_length;
        }
    }
#else
    (void)file;
    return not_built();
#endif
}

int preallocated(int file) {
#if GENKWX_HAVE_FS_IOC_FSGETXATTR && GENKWX_HAVE_FSTATFS_TYPE
    // XFS marks a file once room is allocated to it; others, ext4 among
    // them, answer the same request without ever setting the mark.
    struct statfs st;
    if (::fstatfs(file, &st) != 0) return -1;
    if (static_cast<unsigned long>(st.f_type) != XFS_SUPER_MAGIC) {
        errno = EOPNOTSUPP;
        return -1;
    }
    struct fsxattr attributes{};
    if (::ioctl(file, ioctl_request(&::ioctl, FS_IOC_FSGETXATTR), &attributes) != 0) return -1;
    return (attributes.fsx_xflags & FS_XFLAG_PREALLOC) != 0 ? 1 : 0;
#else
    (void)file;
    return not_built();
#endif
}

}  // namespace

#if defined(SEEK_DATA) && defined(SEEK_HOLE)
const int seek_data = SEEK_DATA;
const int seek_hole = SEEK_HOLE;
#else
const int seek_data = -1;
const int seek_hole = -1;
#endif

#if GENKWX_HAVE_FS_IOC_GETFLAGS
const unsigned long append_only_flag = FS_APPEND_FL;
#elif GENKWX_HAVE_ST_FLAGS
const unsigned long append_only_flag = UF_APPEND | SF_APPEND;
#else
const unsigned long append_only_flag = 0;
#endif

system_calls system_defaults() {
    system_calls c{};
    c.openat = open_at;
    c.close = ::close;
    c.read = ::read;
    c.write = ::write;
    c.pwrite = ::pwrite;
    c.lseek = ::lseek;
    c.fstat = ::fstat;
    c.fstatat = ::fstatat;
    c.linkat = ::linkat;
    c.renameat = ::renameat;
    c.unlinkat = ::unlinkat;
    c.ftruncate = ::ftruncate;
    c.fsync = ::fsync;
    c.fchown = ::fchown;
    c.fchmod = ::fchmod;
    c.futimens = ::futimens;
    c.lock = lock;
    c.fcntl = fcntl_int;
    c.dup2 = ::dup2;
    c.poll = ::poll;
    c.realpath = ::realpath;
    c.faccessat = ::faccessat;
    c.readlinkat = ::readlinkat;
    c.open_unnamed = open_unnamed;
    c.link_open_file = link_open_file;
    c.can_link_open_file = can_link_open_file;
    c.reserve = reserve;
    c.overwrites_in_place = overwrites_in_place;
    c.has_attributes = has_attributes;
    c.list_attributes = list_attributes;
    c.get_attribute = get_attribute;
    c.set_attribute = set_attribute;
    c.remove_attribute = remove_attribute;
    c.clone_file = clone_file;
    c.rename_no_replace = rename_no_replace;
    c.inode_flags = inode_flags;
    c.status_afresh = status_afresh;
    c.punch_hole = punch_hole;
    c.free_room = free_room;
    c.shares_blocks = shares_blocks;
    c.preallocated = preallocated;
    return c;
}

system_calls calls = system_defaults();

}  // namespace genkwx::platform::posix
