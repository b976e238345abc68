// What the configure checks found. A C library whose headers lack a
// declaration drops that extra without a word, and the backend then takes
// the portable way where the tests (and users) expect the system's own;
// musl's <fcntl.h>, naming two fallocate modes only, once did so.

#include <gtest/gtest.h>

#include "platform/posix/system_extras.hpp"

namespace genkwx::platform {
namespace {

TEST(SystemExtras, ALinuxBuildFindsEveryLinuxCall) {
    if (!GENKWX_SYSTEM_EXTRAS_BUILT) GTEST_SKIP() << "built without the system extras";
    const struct {
        const char* name;
        bool found;
    } extras[] = {
        {"O_TMPFILE", GENKWX_HAVE_O_TMPFILE},
        {"/proc/self/fd", GENKWX_HAVE_PROC_SELF_FD},
        {"fallocate with FALLOC_FL_KEEP_SIZE and FALLOC_FL_UNSHARE_RANGE", GENKWX_HAVE_FALLOCATE_KEEP_SIZE},
        {"fstatfs with the file system's magic number", GENKWX_HAVE_FSTATFS_TYPE},
        {"ioctl FICLONE", GENKWX_HAVE_FICLONE},
        {"F_OFD_SETLKW", GENKWX_HAVE_OFD_LOCKS},
        {"flistxattr", GENKWX_HAVE_FLISTXATTR},
        {"renameat2 with RENAME_NOREPLACE, or its system call", GENKWX_HAVE_RENAMEAT2 || GENKWX_HAVE_RENAMEAT2_SYSCALL},
        {"ioctl FS_IOC_GETFLAGS", GENKWX_HAVE_FS_IOC_GETFLAGS},
        {"ioctl FS_IOC_FIEMAP with FIEMAP_EXTENT_SHARED", GENKWX_HAVE_FIEMAP},
        {"ioctl FS_IOC_FSGETXATTR with FS_XFLAG_PREALLOC", GENKWX_HAVE_FS_IOC_FSGETXATTR},
    };
    for (const auto& extra : extras) EXPECT_TRUE(extra.found) << extra.name << " not found when configured";
}

}  // namespace
}  // namespace genkwx::platform
