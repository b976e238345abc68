// The file rewritten in place, on Linux's file systems: the way it takes is
// decided before any markup exists; a disk that fills up part-way ends with
// the old content where it was; a run that fails gives back every block it
// reserved.

#include "platform/file_in_place.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/output_file.hpp"
#include "platform/posix/ioctl_request.hpp"
#include "platform/posix/system_calls.hpp"
#include "platform/refusals.hpp"
#include "tests/platform/fault_seam.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;
using platform::in_place_way;

constexpr bool system_extras = GENKWX_SYSTEM_EXTRAS_BUILT;
constexpr unsigned overwrites_in_place = 1u << 8;
constexpr unsigned sharing_blocks = 1u << 13;

struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `bytes` at `offset` in a file `size` long, the rest a hole.
void write_sparse(const std::string& path, const std::string& bytes, off_t offset, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// The file in place, its markup's temporary and their folder, in a run's
// order: open, check, then the markup, then prepare.
struct in_place_run {
    platform::directory folder;
    platform::temporary_file markup;
    platform::file_in_place* file = nullptr;

    static std::error_code open(const std::string& folder_name, const std::string& name,
                                in_place_run& run, std::unique_ptr<platform::file_in_place>& file) {
        if (auto error = platform::directory::open(folder_name + "/", run.folder)) return error;
        platform::file_handle handle = platform::no_file;
        if (auto error = run.folder.open_for_writing(name, false, handle)) return error;
        file = std::make_unique<platform::file_in_place>(handle);
        run.file = file.get();
        return {};
    }
};

// What the check decides from the file, its file system and its folder
// alone, before a byte of markup exists.
TEST(FileInPlace, CheckDecidesTheWayBeforeAnyMarkup) {
    const seam calls;
    scratch_folder folder;
    // A folder on another file system than the system's temporary folder.
    const std::string elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    const bool other_mounted =
        ::geteuid() == 0 && ::mount("genkwx", elsewhere.c_str(), "tmpfs", 0, "size=4m") == 0;
    const bool scratch_beside_temporary =
        status_of(folder.path()).st_dev == status_of("/tmp").st_dev;
    struct check_case {
        const char* name;
        std::string where;
        unsigned refused;
        bool folder_writable;
        in_place_way way;  // undecided: refused
    };
    const in_place_way in_place = system_extras ? in_place_way::reserve : in_place_way::copy_beside;
    std::vector<check_case> cases = {
        {"overwritten where it lies", folder.path(), 0, true, in_place},
        {"overwritten where it lies, folder closed", folder.path(), 0, false,
         system_extras ? in_place_way::reserve
                       : (scratch_beside_temporary ? in_place_way::copy_elsewhere
                                                   : in_place_way::undecided)},
        {"overwriting may take room", folder.path(), overwrites_in_place, true,
         in_place_way::copy_beside},
        {"overwriting may take room, folder closed, temporary folder beside", folder.path(),
         overwrites_in_place, false,
         scratch_beside_temporary ? in_place_way::copy_elsewhere : in_place_way::undecided},
    };
    if (other_mounted) {
        cases.push_back({"overwriting may take room, folder closed, temporary folder elsewhere",
                         elsewhere, overwrites_in_place, false, in_place_way::undecided});
        cases.push_back({"overwriting may take room, folder open, temporary folder elsewhere",
                         elsewhere, overwrites_in_place, true, in_place_way::copy_beside});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.where + "/out", "old");
        in_place_run run;
        std::unique_ptr<platform::file_in_place> file;
        ASSERT_FALSE(in_place_run::open(c.where, "out", run, file));
        plan = fault_plan();
        plan.refused = c.refused;
        if (!c.folder_writable) {
            plan.counted = kind::folder_access;
            plan.error = fault::refused;
            plan.fail_at = 0;
            plan.lasting = true;
        }
        const std::error_code error = file->check(run.folder);
        plan = fault_plan();
        if (c.way == in_place_way::undecided) {
            EXPECT_EQ(error, platform::refusal::folder_not_writable_and_overwrite_takes_room);
            EXPECT_EQ(error.message(),
                      "its folder is not writable and its file system may take new room to "
                      "overwrite");
        } else {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(file->way(), c.way);
        }
        file.reset();
        EXPECT_EQ(read_file(c.where + "/out"), "old");
        fs::remove(c.where + "/out");
    }
    if (other_mounted) ::umount(elsewhere.c_str());
    if (!other_mounted) GTEST_SKIP() << "no tmpfs of its own here: the other file system's rows left out";
}

// A copy-on-write disk that fills up while the markup goes in, and stays
// full for every write of bytes after: the old content goes back, by sharing
// its copy's blocks, which takes no room. A file longer than its copy, its
// end within a block, is refused such sharing: the size is set back first.
// Without sharing, the bytes written back need room the disk lacks, and the
// copy is kept, holding the old content.
TEST(FileInPlace, FullDiskLeavesTheOldContentOrNamesItsCopy) {
    const seam calls;
    struct full_case {
        const char* name;
        std::size_t old_size;
        std::size_t markup_size;
        bool sharing;
    };
    const std::vector<full_case> cases = {
        {"aligned, markup longer, shared back", 1 << 20, 3 << 19, true},
        {"unaligned, markup longer, shared back", 1000000, 3 << 19, true},
        {"aligned, markup shorter, shared back", 1 << 20, 300000, true},
        {"unaligned, markup shorter, shared back", 1000000, 300000, true},
        {"unaligned, markup longer, written back", 1000000, 3 << 19, false},
        {"aligned, markup shorter, written back", 1 << 20, 300000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int at = 0; at < 1000; ++at) {
            SCOPED_TRACE("write " + std::to_string(at));
            scratch_folder folder;
            const std::string path = folder / "out.kwx";
            const std::string old(c.old_size, 'o');
            const std::string markup(c.markup_size, 'm');
            write_file(path, old);
            fs::create_hard_link(path, folder / "twin");
            const ino_t inode = status_of(path).st_ino;
            plan = fault_plan();
            // Overwriting takes room; no reservation; sharing as the case says.
            plan.refused = c.sharing ? all_extras & ~sharing_blocks : all_extras;
            plan.emulated_sharing = c.sharing;
            platform::output_file file;
            ASSERT_FALSE(file.find(path));
            ASSERT_FALSE(file.open(true));
            ASSERT_FALSE(platform::write_all(file.handle(), markup.data(), markup.size()));
            plan.counted = kind::data;
            plan.error = fault::full_disk;
            plan.fail_at = at;
            plan.lasting = true;
            const bool published = !file.publish();
            const bool committed = published && !file.commit();
            const bool hit = plan.hit;
            const platform::kept_file kept = file.kept();
            plan = fault_plan();
            EXPECT_EQ(status_of(path).st_ino, inode);
            if (committed) {
                EXPECT_TRUE(read_file(path) == markup);
            } else if (!kept.path.empty()) {
                EXPECT_FALSE(c.sharing) << "sharing back takes no room";
                EXPECT_TRUE(kept.old_content);
                EXPECT_TRUE(read_file(kept.path) == old);
                fs::remove(kept.path);
            } else {
                EXPECT_TRUE(read_file(path) == old);
                EXPECT_EQ(list_folder(folder.path()), "out.kwx\ntwin\n");
            }
            if (!hit) break;
        }
    }
}

// Where overwriting may take new room and the old content could go back
// only byte for byte, a disk without room for both the markup and the old
// content again is refused before the file changes, with its reason.
TEST(FileInPlace, TooLittleRoomToPutBackIsRefusedFirst) {
    struct room_case {
        const char* name;
        bool sharing;
        unsigned long long free;
        bool refused;
    };
    constexpr unsigned long long old_size = 1000000;
    constexpr unsigned long long markup_size = 1200000;
    const std::vector<room_case> cases = {
        {"written back, room for the copy, markup and old content", false, 4 * old_size, false},
        {"written back, room for the copy and the markup alone", false,
         old_size + markup_size + 4096, true},
        {"shared back, room for the markup alone", true, markup_size + 4096, false},
    };
    static unsigned long long free_now = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const seam calls_;
        plan.refused = c.sharing ? all_extras & ~sharing_blocks : all_extras;
        plan.emulated_sharing = c.sharing;
        free_now = c.free;
        platform::posix::calls.free_room = [](int, unsigned long long* room) {
            *room = free_now;
            return 0;
        };
        scratch_folder folder;
        const std::string path = folder / "out.kwx";
        const std::string old(old_size, 'o');
        const std::string markup(markup_size, 'm');
        write_file(path, old);
        fs::create_hard_link(path, folder / "twin");
        platform::output_file file;
        ASSERT_FALSE(file.find(path));
        ASSERT_FALSE(file.open(true));
        ASSERT_FALSE(platform::write_all(file.handle(), markup.data(), markup.size()));
        const std::error_code published = file.publish();
        if (c.refused) {
            EXPECT_EQ(published, platform::refusal::no_room_to_put_back);
            file.abandon();
            EXPECT_TRUE(read_file(path) == old);
        } else {
            ASSERT_FALSE(published) << published.message();
            ASSERT_FALSE(file.commit());
            EXPECT_TRUE(read_file(path) == markup);
        }
        EXPECT_EQ(list_folder(folder.path()), "out.kwx\ntwin\n");
    }
}

// Writing into a file takes its set-id bits (the kernel's rule for `>`),
// and they are given back after. Where the system does not let this
// process give them back (EPERM: not its file), the file ends as `>` would
// have left it; any other failure fails the run, the old content back.
TEST(FileInPlace, SetIdBitsGivenBackOrTheRunFails) {
    struct privilege_case {
        const char* name;
        int error;  // of giving the bits back; 0: given
        bool done;
        mode_t mode;  // afterwards
    };
    const std::vector<privilege_case> cases = {
        {"given back", 0, true, 04755},
        {"not this process's to give", EPERM, true, 0755},
        {"failing", EIO, false, 04755},
    };
    static int failure = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        const std::string path = folder / "out.kwx";
        write_file(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), 04755), 0);
        const seam calls_;
        plan.refused = overwrites_in_place;  // the old content aside, to go back
        in_place_run run;
        std::unique_ptr<platform::file_in_place> file;
        ASSERT_FALSE(in_place_run::open(folder.path(), "out.kwx", run, file));
        ASSERT_FALSE(platform::temporary_file::create(run.folder, "out.kwx", run.markup));
        ASSERT_FALSE(platform::write_all(run.markup.handle(), "new", 3));
        ASSERT_FALSE(file->prepare(run.markup, run.folder, "out.kwx", {}));
        // What an unprivileged writer's first write does.
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        failure = c.error;
        if (failure != 0) {
            // Once: the bits given back with the old content then hold.
            platform::posix::calls.fchmod = [](int fd, mode_t mode) {
                const int e = std::exchange(failure, 0);
                if (e == 0) return ::fchmod(fd, mode);
                errno = e;
                return -1;
            };
        }
        platform::kept_file kept;
        const std::error_code error = file->copy_from(run.markup, kept);
        EXPECT_EQ(!error, c.done) << error.message();
        EXPECT_EQ(kept.path, "");
        EXPECT_EQ(read_file(path), c.done ? "new" : "old");
        EXPECT_EQ(status_of(path).st_mode & 07777, c.mode);
    }
}

// XFS's mark that room was allocated past what was written; -1 where the
// file system has no such mark.
int prealloc_mark(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct fsxattr attributes {};
    const int result =
        fd < 0 ? -1
               : ::ioctl(fd, platform::posix::ioctl_request(&::ioctl, FS_IOC_FSGETXATTR), &attributes);
    if (fd >= 0) ::close(fd);
    return result != 0 ? -1 : (attributes.fsx_xflags & FS_XFLAG_PREALLOC) != 0;
}

// A run prepared to rewrite a sparse file in `where`, then failed before
// the copy: the file keeps its blocks, neither more (a reservation's last,
// partial block past a hole that ends unaligned) nor fewer, and no mark of
// a reservation it did not have. `way`: how the file system has it done.
void expect_blocks_given_back(const std::string& where, in_place_way way) {
    struct give_back_case {
        const char* name;
        off_t data_at;         // where its one run of data lies
        std::size_t data_size;
        off_t size;            // its size; a hole beyond the data
        std::size_t markup_size;
    };
    const std::vector<give_back_case> cases = {
        {"hole to an unaligned end, markup longer", 0, 4096, 10000, 20000},
        {"hole to an unaligned end, markup shorter", 0, 4096, 1000000, 300000},
        {"hole at the head, markup longer", 65536, 5000, 70536, 200000},
        {"dense, grown past its end", 0, 10000, 10000, 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = where + "/out.kwx";
        write_sparse(path, std::string(c.data_size, 'o'), c.data_at, c.size);
        const std::string old = read_file(path);
        const blkcnt_t before = status_of(path).st_blocks;
        const int mark = prealloc_mark(path);
        {
            in_place_run run;
            std::unique_ptr<platform::file_in_place> file;
            ASSERT_FALSE(in_place_run::open(where, "out.kwx", run, file));
            ASSERT_FALSE(file->check(run.folder));
            EXPECT_EQ(file->way(), way);
            ASSERT_FALSE(platform::temporary_file::create(run.folder, "out.kwx", run.markup));
            const std::string markup(c.markup_size, 'm');
            ASSERT_FALSE(platform::write_all(run.markup.handle(), markup.data(), markup.size()));
            ASSERT_FALSE(file->prepare(run.markup, run.folder, "out.kwx", {}));
            if (way == in_place_way::reserve) {
                EXPECT_GT(status_of(path).st_blocks, before);
            }
        }
        EXPECT_EQ(status_of(path).st_blocks, before);
        EXPECT_EQ(status_of(path).st_size, c.size);
        EXPECT_EQ(prealloc_mark(path), mark);
        EXPECT_TRUE(read_file(path) == old);
        fs::remove(path);
    }
}

// ext4 (the scratch folder's, here) reserves where the build can.
TEST(FileInPlace, FailedRunGivesBackEveryReservedBlock) {
    scratch_folder folder;
    struct statfs st {};
    ASSERT_EQ(::statfs(folder.path().c_str(), &st), 0);
    if (st.f_type != EXT4_SUPER_MAGIC) GTEST_SKIP() << "the scratch folder is not on ext4";
    expect_blocks_given_back(folder.path(),
                             system_extras ? in_place_way::reserve : in_place_way::copy_beside);
}

// An XFS image with shared extents, mounted on "disk" in a scratch folder.
class XfsImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
        if (!shell("command -v mkfs.xfs")) GTEST_SKIP() << "no mkfs.xfs (Debian package xfsprogs)";
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 320 << 20), 0);
        ::close(fd);
        fs::create_directory(disk);
        if (!shell("mkfs.xfs -q -f -m reflink=1 " + image) || !mount()) {
            GTEST_SKIP() << "cannot make and mount an XFS image here";
        }
        mounted = true;
        // XFS always answers this; an emulator that passes the request on
        // to no one (qemu-i386) leaves the marks these tests compare unseen.
        write_file(disk + "/probe", "p");
        const bool marks_seen = prealloc_mark(disk + "/probe") >= 0;
        fs::remove(disk + "/probe");
        if (!marks_seen) GTEST_SKIP() << "XFS's inode flags cannot be read here (FS_IOC_FSGETXATTR)";
    }
    void TearDown() override {
        if (mounted) shell("umount " + disk);
    }
    bool mount() { return shell("mount -o loop " + image + " " + disk); }

    // Its free blocks, mounted afresh: XFS frees the blocks of files gone
    // in the background, and an unmount waits for that.
    fsblkcnt_t free_blocks() {
        struct statvfs st {};
        EXPECT_TRUE(shell("umount " + disk) && mount());
        EXPECT_EQ(::statvfs(disk.c_str(), &st), 0);
        return st.f_bfree;
    }

    scratch_folder folder;
    const std::string image = folder / "image";
    const std::string disk = folder / "disk";
    bool mounted = false;
};

// XFS marks a file it reserved room for, for good: its old content is
// copied aside instead.
TEST_F(XfsImage, FailedRunLeavesNoBlockAndNoMark) {
    expect_blocks_given_back(disk, in_place_way::copy_beside);
}

// XFS shares extents between reflinked copies: overwriting them takes new
// room, and unsharing them to reserve it could not be undone. The old
// content is shared into a copy beside instead, and a run that fails
// leaves the extents shared and the free room as it was.
TEST_F(XfsImage, SharedExtentsAreCopiedAsideNotUnshared) {
    if (!system_extras) GTEST_SKIP() << "built without the calls that tell shared extents";
    const std::string original = disk + "/original";
    const std::string path = disk + "/out.kwx";
    write_file(original, std::string(4 << 20, 'o'));
    ASSERT_TRUE(shell("cp --reflink=always " + original + " " + path));
    const auto before = free_blocks();
    {
        in_place_run run;
        std::unique_ptr<platform::file_in_place> file;
        ASSERT_FALSE(in_place_run::open(disk, "out.kwx", run, file));
        ASSERT_FALSE(file->check(run.folder));
        EXPECT_EQ(file->way(), in_place_way::copy_beside);
        ASSERT_FALSE(platform::temporary_file::create(run.folder, "out.kwx", run.markup));
        const std::string markup(6 << 20, 'm');
        ASSERT_FALSE(platform::write_all(run.markup.handle(), markup.data(), markup.size()));
        ASSERT_FALSE(file->prepare(run.markup, run.folder, "out.kwx", {}));
    }
    EXPECT_EQ(free_blocks(), before);
    bool shared = false;
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(platform::shares_blocks(fd, shared));
    ::close(fd);
    EXPECT_TRUE(shared);
    EXPECT_EQ(list_folder(disk), "original\nout.kwx\n");
}

}  // namespace
}  // namespace genkwx::testing
