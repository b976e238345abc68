// The output file's ways, driven in this process with the backend's system
// calls failing one at a time: whatever fails, the file system is as it
// was, or the output holds the complete markup, or (a copy into the file
// failing part-way, the old content not put back) the kept file holds the
// old content, or the markup where room was reserved.

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/output_file_fixture.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/system_calls.hpp"
#endif

namespace genkwx::testing {
namespace {

const std::string& markup = markup_text();

const std::vector<situation> situations = {
    {"new output", "new.kwx", "", false, ""},
    {"replaced by rename", "old.kwx", "old content", false, ""},
    {"rewritten in place", "linked.kwx", std::string(200 * 1024, 'o'), true, ""},
};

INSTANTIATE_TEST_SUITE_P(Extras, OutputFile, ::testing::Values(false, true), extras_choice_name);

TEST_P(OutputFile, EveryWayWorksWithoutFaults) {
    for (const auto& s : situations) {
        SCOPED_TRACE(s.name);
        run_once(s);
    }
}

TEST_P(OutputFile, FullDiskAtEachStep) {
    each_call_failing(situations, kind::write_side, fault::full_disk);
}

TEST_P(OutputFile, AnyCallFailingAtEachStep) {
    each_call_failing(situations, kind::any, fault::io_error);
}

// Each extra refused on its own, as one file system may lack just one.
TEST_F(OutputFileFaults, EachExtraRefusedAloneWithAFullDiskAtEachStep) {
    for (const auto& extra : extras) {
        SCOPED_TRACE(extra.first);
        refused = 1u << extra.second;
        each_call_failing(situations, kind::write_side, fault::full_disk);
    }
}

TEST_P(OutputFile, RenameOrLinkRefusedAtEachStep) {
    each_call_failing(situations, kind::rename, fault::refused);
}

// Without a reservation (FUSE, copy-on-write file systems, builds without
// extras, Windows) the old content is copied aside first. A disk that fills
// up during the copy into the file gets it written back; one that stays
// full leaves it in the kept file, and nothing else behind.
TEST_F(OutputFileFaults, FullDiskDuringTheCopyPutsTheOldContentBack) {
    struct fill_case {
        const char* name;
        bool lasting;  // the write-back fails as well
    };
    for (const auto& c : {fill_case{"for one write", false}, fill_case{"for good", true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "linked.kwx";
        const std::string old(1000, 'o');
        write_file(path, old);
        fs::create_hard_link(path, folder / "twin");
        const std::uint64_t before = identity_of(path);
        plan.refused = all_extras;
        platform::output_file file;
        ASSERT_FALSE(file.find(path));
        ASSERT_FALSE(file.open(true));
        ASSERT_FALSE(platform::write_all(file.handle(), markup.data(), markup.size()));
        ASSERT_FALSE(file.publish());
        // The third write into the file: part of the markup is in it.
        plan.counted = kind::write_side;
        plan.error = fault::full_disk;
        plan.lasting = c.lasting;
        plan.seen = 0;
        plan.fail_at = 2;
        EXPECT_TRUE(file.commit());
        EXPECT_TRUE(plan.hit);
        plan = fault_plan();
        EXPECT_EQ(identity_of(path), before);
        if (c.lasting) {
            ASSERT_FALSE(file.kept().path.empty());
            EXPECT_TRUE(file.kept().old_content);
            EXPECT_EQ(read_file(file.kept().path), old);
            fs::remove(file.kept().path);
        } else {
            EXPECT_EQ(file.kept().path, "");
            EXPECT_EQ(read_file(path), old);
        }
        EXPECT_EQ(list_folder(folder.path()), "linked.kwx\ntwin\n");
        fs::remove(path);
        fs::remove(folder / "twin");
    }
}

// The portable ways, named and taken when the extras are refused.
TEST_P(OutputFile, RefusedExtrasLeaveNothingOfTheirOwn) {
    plan.refused = refused;
    const std::string path = folder / "new.kwx";
    {
        platform::output_file file;
        ASSERT_FALSE(file.find(path));
        ASSERT_FALSE(file.open(false));
        ASSERT_FALSE(platform::write_all(file.handle(), "x", 1));
        // The real name never holds an incomplete file; it holds the
        // complete one before the status line, which, failing, takes it
        // back.
        EXPECT_FALSE(file_exists(path));
        ASSERT_FALSE(file.publish());
        EXPECT_EQ(read_file(path), "x");
        file.abandon();
        EXPECT_EQ(list_folder(folder.path()), "");
        ASSERT_FALSE(file.find(path));
        ASSERT_FALSE(file.open(false));
        ASSERT_FALSE(platform::write_all(file.handle(), "x", 1));
        ASSERT_FALSE(file.publish());
        ASSERT_FALSE(file.commit());
    }
    EXPECT_EQ(read_file(path), "x");
    EXPECT_EQ(list_folder(folder.path()), "new.kwx\n");
    // Something that appears under the name meanwhile is not replaced, and
    // the run knows it lost the name.
    const std::string late = folder / "late.kwx";
    {
        platform::output_file file;
        ASSERT_FALSE(file.find(late));
        ASSERT_FALSE(file.open(false));
        ASSERT_FALSE(platform::write_all(file.handle(), "x", 1));
        write_file(late, "someone else's");
        EXPECT_EQ(file.publish(), std::errc::file_exists);
    }
    EXPECT_EQ(read_file(late), "someone else's");
    EXPECT_EQ(list_folder(folder.path()), "late.kwx\nnew.kwx\n");
}

#ifndef _WIN32
using platform::posix::calls;

// A single-link file is replaced by rename only where the build can see
// what is attached to it (the new file is then given it); where it cannot
// look (ENOSYS) or the look fails, it is rewritten in place.
TEST(OutputFileReplacing, RenamesOnlyWhatItCanSee) {
    struct answer_case {
        const char* name;
        int (*has_attributes)(int);
        bool renamed;
    };
    const std::vector<answer_case> cases = {
        {"no attributes", [](int) { return 0; }, true},
        {"file system keeps none", [](int) { errno = EOPNOTSUPP; return -1; }, true},
        {"attributes", [](int) { return 1; }, true},
        {"build cannot look", [](int) { errno = ENOSYS; return -1; }, false},
        {"failing look", [](int) { errno = EIO; return -1; }, false},
    };
    // The answer about the target decides; the comparison of the two files
    // afterwards finds none on either.
    static int (*first_answer)(int) = nullptr;
    static int asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        seam calls_;
        first_answer = c.has_attributes;
        asked = 0;
        calls.has_attributes = [](int file) { return asked++ == 0 ? first_answer(file) : 0; };
        calls.inode_flags = [](int, unsigned long* flags) {
            *flags = 0;
            return 0;
        };
        const std::string path = folder / "old.kwx";
        write_file(path, "old content");
        const std::uint64_t before = identity_of(path);
        platform::kept_file kept;
        ASSERT_FALSE(write_output(path, true, markup, kept));
        EXPECT_TRUE(read_file(path) == markup);
        EXPECT_EQ(identity_of(path) != before, c.renamed);
        EXPECT_EQ(list_folder(folder.path()), "old.kwx\n");
    }
}

// Without hard links or a rename that refuses to replace, a new output is
// still put at its name, and still not over one that appeared.
TEST(OutputFileWithoutLinks, NewOutputIsMovedToItsName) {
    scratch_folder folder;
    seam calls_;
    calls.linkat = [](int, const char*, int, const char*, int) {
        errno = EPERM;
        return -1;
    };
    plan.refused = all_extras;
    platform::kept_file kept;
    EXPECT_FALSE(write_output(folder / "new.kwx", false, markup, kept));
    EXPECT_EQ(read_file(folder / "new.kwx"), markup);
    EXPECT_EQ(list_folder(folder.path()), "new.kwx\n");
}

// A temporary whose name cannot be removed once the markup is in place (a
// file system made read-only meanwhile) does not fail the run, but is
// named, so that it is not left behind unsaid.
TEST(OutputFileLeftovers, TemporaryThatStaysIsNamed) {
    scratch_folder folder;
    seam calls_;
    plan.refused = all_extras;  // named temporaries, the old content aside
    calls.unlinkat = [](int, const char*, int) {
        errno = EROFS;
        return -1;
    };
    const std::string path = folder / "linked.kwx";
    write_file(path, "old");
    fs::create_hard_link(path, folder / "twin");
    platform::output_file file;
    ASSERT_FALSE(file.find(path));
    ASSERT_FALSE(file.open(true));
    ASSERT_FALSE(platform::write_all(file.handle(), markup.data(), markup.size()));
    ASSERT_FALSE(file.publish());
    ASSERT_FALSE(file.commit());
    EXPECT_TRUE(read_file(folder / "twin") == markup);
    const std::string left = file.kept().left_behind;
    ASSERT_FALSE(left.empty());
    EXPECT_TRUE(file_exists(left));
    EXPECT_EQ(fs::path(left).parent_path(), fs::path(folder.path()));
}

// Where overwriting takes new room (copy-on-write) and no copy of the old
// content fits beside the file, the one in the system's temporary folder,
// on another file system, could not be written back on a full disk: the
// rewrite is refused before the file changes, also where the system cannot
// tell. Where overwriting takes no new room, it goes on as before.
TEST(OutputFileCopyOnWrite, OldContentElsewhereIsRefusedBeforeTheFileChanges) {
    struct stat shm{}, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system other than /tmp's";
    }
    struct room_case {
        const char* name;
        int (*overwrites_in_place)(int);
        bool refused;
    };
    const std::vector<room_case> cases = {
        {"copy-on-write", [](int) { return 0; }, true},
        {"overwrites in place", [](int) { return 1; }, false},
        // A build or system that cannot tell (APFS copies on write too).
        {"cannot tell",
         [](int) {
             errno = ENOSYS;
             return -1;
         },
         true},
    };
    static dev_t full_device = 0;
    full_device = shm.st_dev;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "/dev/shm/genkwx-test-" + std::to_string(::getpid());
        fs::remove_all(folder);
        fs::create_directory(folder);
        const std::string path = folder + "/linked.kwx";
        write_file(path, "old");
        fs::create_hard_link(path, folder + "/twin");
        std::error_code published;
        {
            seam calls_;
            plan.refused = 1u << 3;  // no reservation
            calls.overwrites_in_place = c.overwrites_in_place;
            calls.shares_blocks = [](int) { return 0; };  // none shared with another file
            // Nothing new fits on the output's file system.
            calls.open_unnamed = [](int, int, mode_t) {
                errno = ENOSPC;
                return -1;
            };
            // Opening an existing file as `>` would still works there.
            calls.openat = [](int at, const char* name, int flags, mode_t mode) {
                struct stat where{};
                struct stat named{};
                if ((flags & O_CREAT) != 0 && ::fstat(at, &where) == 0 &&
                    where.st_dev == full_device &&
                    ::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
                    errno = ENOSPC;
                    return -1;
                }
                return platform::posix::system_defaults().openat(at, name, flags, mode);
            };
            platform::output_file file;
            ASSERT_FALSE(file.find(path));
            ASSERT_FALSE(file.open(true));
            ASSERT_FALSE(platform::write_all(file.handle(), markup.data(), markup.size()));
            published = file.publish();
            if (!published) {
                EXPECT_FALSE(file.commit());
            }
        }
        EXPECT_EQ(!!published, c.refused);
        EXPECT_TRUE(read_file(folder + "/twin") == (c.refused ? "old" : markup));
        EXPECT_EQ(list_folder(folder), "linked.kwx\ntwin\n");
        fs::remove_all(folder);
    }
}

// A run that reserved room for its copy and then failed (the status line
// could not be written) leaves the file system as it was, its free space
// included: the output's blocks are what they were, holes and all.
TEST(OutputFileReservation, FailedRunGivesTheRoomBack) {
    struct shape {
        const char* name;
        std::uint64_t size;  // sparse beyond its first bytes
    };
    for (const auto& c : {shape{"shorter than the markup", 64 * 1024},
                          shape{"longer than the markup", 4 * 1024 * 1024}}) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        const std::string path = folder / "linked.kwx";
        write_file(path, "head");
        fs::resize_file(path, c.size);
        fs::create_hard_link(path, folder / "twin");
        struct stat before{};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        // The modification time as the platform reads it on every system.
        platform::file_status times_before;
        ASSERT_FALSE(platform::status_of(path, times_before));
        {
            platform::output_file file;
            ASSERT_FALSE(file.find(path));
            ASSERT_FALSE(file.open(true));
            ASSERT_FALSE(platform::write_all(file.handle(), markup.data(), markup.size()));
            ASSERT_FALSE(file.publish());
            file.abandon();
        }
        struct stat after{};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        platform::file_status times_after;
        ASSERT_FALSE(platform::status_of(path, times_after));
        EXPECT_EQ(after.st_blocks, before.st_blocks);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(times_after.modified_seconds, times_before.modified_seconds);
        EXPECT_EQ(times_after.modified_nanoseconds, times_before.modified_nanoseconds);
        EXPECT_EQ(read_file(path).substr(0, 4), "head");
    }
}

// Setting the size a file already has is refused by some file systems
// (vfat through FUSE answers EPERM): it is asked only where it differs.
TEST_P(OutputFile, SizeIsSetOnlyWhereItDiffers) {
    plan.refused = refused;
    const std::string path = folder / "linked.kwx";
    write_file(path, std::string(markup.size(), 'o'));
    fs::create_hard_link(path, folder / "twin");
    calls.ftruncate = [](int, off_t) {
        errno = EPERM;
        return -1;
    };
    platform::kept_file kept;
    EXPECT_FALSE(write_output(path, true, markup, kept));
    EXPECT_TRUE(read_file(folder / "twin") == markup);
    EXPECT_EQ(list_folder(folder.path()), "linked.kwx\ntwin\n");
}

#endif

}  // namespace
}  // namespace genkwx::testing
