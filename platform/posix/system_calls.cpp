// The system calls behind the POSIX backend's seam. Only the small bodies of
// the extras depend on what the build found; each one that is not there
// fails with ENOSYS, which the backend treats like a file system's refusal.

#include "platform/posix/system_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/system_extras.hpp"

#if GENKWX_HAVE_FLISTXATTR
#include <sys/xattr.h>
#endif
#if GENKWX_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace genkwx::platform::posix {

namespace {

[[maybe_unused]] int not_built() {
    errno = ENOSYS;
    return -1;
}

int open_at(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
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

int reserve(int file, off_t size) {
#if GENKWX_HAVE_FALLOCATE_KEEP_SIZE
    return ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, size);
#else
    (void)file, (void)size;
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

ssize_t list_attributes_at(const char* name, char* names, std::size_t size) {
#if GENKWX_HAVE_FLISTXATTR
    return ::listxattr(name, names, size);
#else
    (void)name, (void)names, (void)size;
    return not_built();
#endif
}

int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
#if GENKWX_HAVE_RENAMEAT2
    return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
#else
    (void)from_folder, (void)from, (void)to_folder, (void)to;
    return not_built();
#endif
}

int inode_flags(int file, unsigned long* flags) {
#if GENKWX_HAVE_FS_IOC_GETFLAGS
    // The kernel reads and writes an int, whatever the macro's type says.
    int value = 0;
    if (::ioctl(file, FS_IOC_GETFLAGS, &value) != 0) return -1;
    constexpr unsigned long told =
        FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_IMMUTABLE_FL | FS_APPEND_FL |
        FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_ENCRYPT_FL | FS_JOURNAL_DATA_FL |
        FS_NOTAIL_FL | FS_DIRSYNC_FL | FS_TOPDIR_FL | FS_NOCOW_FL | FS_DAX_FL |
        FS_PROJINHERIT_FL | FS_CASEFOLD_FL;
    *flags = static_cast<unsigned int>(value) & told;
    return 0;
#else
    (void)file, (void)flags;
    return not_built();
#endif
}

}  // namespace

#if GENKWX_HAVE_FS_IOC_GETFLAGS
const unsigned long append_only_flag = FS_APPEND_FL;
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
    c.open_unnamed = open_unnamed;
    c.link_open_file = link_open_file;
    c.can_link_open_file = can_link_open_file;
    c.reserve = reserve;
    c.list_attributes = list_attributes;
    c.list_attributes_at = list_attributes_at;
    c.rename_no_replace = rename_no_replace;
    c.inode_flags = inode_flags;
    return c;
}

system_calls calls = system_defaults();

}  // namespace genkwx::platform::posix
