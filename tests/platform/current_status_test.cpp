// The status asked past a cache: the extra's answer where it gives one, the
// ordinary status wherever it refuses, never a failure of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/posix/system_calls.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {
namespace {

namespace posix = platform::posix;

// The seam as the system has it again when the test ends.
class CurrentStatus : public ::testing::Test {
protected:
    void TearDown() override { posix::calls = posix::system_defaults(); }
    scratch_folder folder;
};

// What the extra answers in the cases below.
int refused_with;
constexpr std::uint64_t told_size = 123456789;

int refusing(int, const char*, struct stat*) {
    errno = refused_with;
    return -1;
}

// A size no file here has, to tell the extra's answer from the ordinary one.
int answering(int file, const char* name, struct stat* status) {
    const int result = name == nullptr ? ::fstat(file, status) : ::fstatat(file, name, status, 0);
    status->st_size = static_cast<off_t>(told_size);
    return result;
}

TEST_F(CurrentStatus, ExtraAnswersOrFallsBack) {
    const std::string name = folder / "f";
    write_file(name, "seven b");
    platform::file_handle file = platform::no_file;
    ASSERT_FALSE(platform::open_for_reading(name, file));
    platform::file_status plain;
    ASSERT_FALSE(platform::status_of(file, plain));
    struct extra_case {
        const char* name;
        int (*extra)(int, const char*, struct stat*);
        int error;
        std::uint64_t size;
    };
    const std::vector<extra_case> cases = {
        {"not built", refusing, ENOSYS, 7},
        {"refused by a sandbox", refusing, EPERM, 7},
        {"flags unknown to the kernel", refusing, EINVAL, 7},
        {"answered", answering, 0, told_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refused_with = c.error;
        posix::calls.status_afresh = c.extra;
        platform::file_status by_handle, by_name;
        EXPECT_FALSE(platform::current_status_of(file, by_handle));
        EXPECT_FALSE(platform::current_status_of(name, by_name));
        for (const platform::file_status* status : {&by_handle, &by_name}) {
            EXPECT_EQ(status->kind, platform::file_kind::regular);
            EXPECT_EQ(status->size, c.size);
            EXPECT_TRUE(platform::same_file(*status, plain));
            EXPECT_TRUE(status->changed_known);
            EXPECT_EQ(status->changed_seconds, plain.changed_seconds);
            EXPECT_EQ(status->changed_nanoseconds, plain.changed_nanoseconds);
        }
    }
    posix::calls = posix::system_defaults();
    // The real call, whichever this build has, agrees with fstat on a
    // local file.
    platform::file_status now;
    ASSERT_FALSE(platform::current_status_of(file, now));
    EXPECT_EQ(now.size, plain.size);
    EXPECT_EQ(now.modified_seconds, plain.modified_seconds);
    EXPECT_EQ(now.modified_nanoseconds, plain.modified_nanoseconds);
    EXPECT_EQ(now.changed_nanoseconds, plain.changed_nanoseconds);
    EXPECT_EQ(now.device, plain.device);
    EXPECT_EQ(now.identity, plain.identity);
    EXPECT_FALSE(platform::close(file));
    // A missing name fails as status_of does.
    platform::file_status missing;
    EXPECT_TRUE(platform::current_status_of(folder / "missing", missing) ==
                std::errc::no_such_file_or_directory);
}

// Two statuses of one file elsewhere differ only in what a cache or a copy
// would change.
TEST(SameFileElsewhere, ChangeTimeTellsACopy) {
    platform::file_status file;
    file.identified = file.device_known = file.modified_known = file.changed_known = true;
    file.device = 1;
    file.identity = 2;
    file.size = 10;
    file.modified_seconds = 100;
    file.modified_nanoseconds = 5;
    file.changed_seconds = 200;
    file.changed_nanoseconds = 6;
    struct elsewhere_case {
        const char* name;
        void (*change)(platform::file_status&);
        bool same;
    };
    const std::vector<elsewhere_case> cases = {
        {"the view of it", [](platform::file_status&) {}, true},
        {"a copy: its change time", [](platform::file_status& s) { s.changed_nanoseconds = 7; },
         false},
        {"a copy: its change time's second", [](platform::file_status& s) { ++s.changed_seconds; },
         false},
        {"a view with no change time", [](platform::file_status& s) { s.changed_known = false; },
         true},
        {"grown", [](platform::file_status& s) { ++s.size; }, false},
        {"modified", [](platform::file_status& s) { ++s.modified_nanoseconds; }, false},
        {"another inode", [](platform::file_status& s) { ++s.identity; }, false},
        {"the same device", [](platform::file_status& s) { s.device = 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::file_status other = file;
        other.device = 9;
        c.change(other);
        EXPECT_EQ(platform::same_file_elsewhere(file, other), c.same);
        EXPECT_EQ(platform::same_file_elsewhere(other, file), c.same);
    }
}

}  // namespace
}  // namespace genkwx::testing
