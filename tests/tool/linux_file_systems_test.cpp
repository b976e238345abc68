// The promise on Linux's own file systems: access lists inherited from a
// folder, inode flags, append-only folders, and a FUSE file system without
// reservations or unnamed files. What a machine cannot set up is skipped
// with the reason.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/tool/file_systems.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

constexpr bool system_extras = GENKWX_SYSTEM_EXTRAS_BUILT;

// Inode flags, or -1 where the file system has none.
long flags_of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    int flags = 0;
    const int result = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
    return result == 0 ? flags : -1;
}

bool set_flags(const std::string& path, long flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int value = static_cast<int>(flags);
    const int result = ::ioctl(fd, FS_IOC_SETFLAGS, &value);
    ::close(fd);
    return result == 0;
}

class LinuxFileSystems : public ToolTest {};

TEST_F(LinuxFileSystems, InheritedAccessListIsNotGivenToAReplacedFile) {
    if (!system_extras) GTEST_SKIP() << "built without the calls that see access lists";
    fs::create_directory(at("shared"));
    if (!shell("setfacl -d -m u:nobody:rwx " + at("shared"))) {
        GTEST_SKIP() << "no setfacl, or the file system keeps no access lists";
    }
    write_file(at("in.txt"), "new}");
    // Created before the default list? No: a file made under it would get
    // one. It is given its bits and no list of its own.
    write_file(at("shared/out.kwx"), "secret");
    ASSERT_TRUE(shell("setfacl -b " + at("shared/out.kwx")));
    ASSERT_EQ(::chmod(at("shared/out.kwx").c_str(), 0640), 0);
    const auto result = run({"--overwrite", "in.txt", "shared/out.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(at("shared/out.kwx")), "new\\}");
    EXPECT_LT(::getxattr(at("shared/out.kwx").c_str(), "system.posix_acl_access", nullptr, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(at("shared/out.kwx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(list_folder(at("shared")), "out.kwx\n");
}

TEST_F(LinuxFileSystems, InodeFlagsStayTheFilesOwn) {
    if (!system_extras) GTEST_SKIP() << "built without inode flags";
    fs::create_directory(at("flagged"));
    write_file(at("in.txt"), "new}");
    write_file(at("flagged/probe"), "");
    if (flags_of(at("flagged/probe")) < 0 || !set_flags(at("flagged/probe"), FS_NODUMP_FL)) {
        GTEST_SKIP() << "the scratch folder's file system has no inode flags";
    }
    fs::remove(at("flagged/probe"));
    struct flag_case {
        const char* name;
        long file_flags;
        long folder_flags;
    };
    const std::vector<flag_case> cases = {
        {"file +d", FS_NODUMP_FL, 0},
        {"file +A +S +s +u", FS_NOATIME_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL, 0},
        {"folder +d +S", 0, FS_NODUMP_FL | FS_SYNC_FL},
        {"both", FS_NODUMP_FL, FS_NOATIME_FL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = at("flagged/out.kwx");
        write_file(out, "old");
        const long plain = flags_of(out);
        ASSERT_TRUE(set_flags(out, plain | c.file_flags));
        ASSERT_TRUE(set_flags(at("flagged"), flags_of(at("flagged")) | c.folder_flags));
        const long before = flags_of(out);
        const auto result = run({"--overwrite", "in.txt", "flagged/out.kwx"});
        ASSERT_TRUE(set_flags(at("flagged"), flags_of(at("flagged")) & ~c.folder_flags));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(out), "new\\}");
        EXPECT_EQ(flags_of(out), before);
        EXPECT_EQ(list_folder(at("flagged")), "out.kwx\n");
        ASSERT_TRUE(set_flags(out, plain));
        fs::remove(out);
    }
}

TEST_F(LinuxFileSystems, AppendOnlyFolderKeepsNoTemporary) {
    fs::create_directory(at("log"));
    write_file(at("in.txt"), "new}");
    write_file(at("log/old.kwx"), "old");
    const long flags = flags_of(at("log"));
    if (!system_extras) GTEST_SKIP() << "built without inode flags";
    if (flags < 0 || !set_flags(at("log"), flags | FS_APPEND_FL)) {
        GTEST_SKIP() << "no append-only folders here (needs root and inode flags)";
    }
    struct append_case {
        const char* name;
        std::vector<std::string> arguments;
        std::uint64_t size_limit;
        int exit_code;
        std::string entries;
    };
    const std::vector<append_case> cases = {
        {"existing output", {"--overwrite", "in.txt", "log/old.kwx"}, 0, 0, "old.kwx\n"},
        {"existing output, no room", {"--overwrite", "/dev/zero", "log/old.kwx"}, 64 * 1024, 1,
         "old.kwx\n"},
        {"new output", {"in.txt", "log/new.kwx"}, 0, 0, "new.kwx\nold.kwx\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_options options;
        options.file_size_limit = c.size_limit;
        const auto result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(list_folder(at("log")), c.entries);
    }
    EXPECT_EQ(read_file(at("log/old.kwx")), "new\\}");
    ASSERT_TRUE(set_flags(at("log"), flags));
}

// bindfs over a small tmpfs: a FUSE file system with no room to reserve and
// no unnamed files.
class Fuse : public ToolTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
        if (!shell("command -v bindfs")) GTEST_SKIP() << "no bindfs (Debian package bindfs)";
        fs::create_directory(at("store"));
        fs::create_directory(at("fuse"));
        if (::mount("tmpfs", at("store").c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        mounted_store = true;
        if (!shell("bindfs " + at("store") + " " + at("fuse"))) {
            GTEST_SKIP() << "bindfs could not mount";
        }
        mounted_fuse = true;
    }
    void TearDown() override {
        if (mounted_fuse) shell("fusermount -u " + at("fuse"));
        if (mounted_store) ::umount(at("store").c_str());
    }
    bool mounted_store = false;
    bool mounted_fuse = false;
};

TEST_F(Fuse, RewriteWithoutRoomKeepsTheOldContent) {
    // The output hard-linked so that it is rewritten in place, and room for
    // the complete markup in a temporary but not for it and the file's
    // growth together.
    const std::string old(200 * 1024, 'o');
    write_file(at("fuse/linked.kwx"), old);
    fs::create_hard_link(at("fuse/linked.kwx"), at("fuse/twin.kwx"));
    write_file(at("fuse/filler"), std::string(250 * 1024, 'f'));
    std::string text;
    while (text.size() < 400 * 1024) text += "line {with} \\escapes\\\n";
    write_file(at("in.txt"), text);
    const std::string before = list_folder(at("fuse"));
    const auto result = run({"--overwrite", "in.txt", "fuse/linked.kwx"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Can't write output file fuse/linked.kwx"}));
    EXPECT_TRUE(read_file(at("store/linked.kwx")) == old);
    EXPECT_EQ(list_folder(at("fuse")), before);
    // With room, the same rewrite succeeds.
    fs::remove(at("fuse/filler"));
    const auto again = run({"--overwrite", "in.txt", "fuse/linked.kwx"});
    EXPECT_EQ(again.exit_code, 0);
    // Read beneath FUSE, whose cache may hold the other link's old pages.
    EXPECT_TRUE(read_file(at("store/twin.kwx")) == markup(text, false));
    EXPECT_EQ(list_folder(at("fuse")), "linked.kwx\ntwin.kwx\n");
}

// Without reservations the new end is written before the status line; a
// signal then must cut the file back to its old content.
TEST_F(Fuse, InterruptedRewriteIsCutBack) {
    const std::string old(4096, 'o');
    write_file(at("fuse/linked.kwx"), old);
    fs::create_hard_link(at("fuse/linked.kwx"), at("fuse/twin.kwx"));
    std::string text;
    while (text.size() < 64 * 1024) text += "line {with} \\escapes\\\n";
    write_file(at("in.txt"), text);
    // Grown to the markup's size, the file waits for the status line.
    const std::uintmax_t new_size = markup(text, false).size();
    for (const int signal_number : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        EXPECT_EQ(signal_while_status_line_blocked(
                      {"--overwrite", "in.txt", "fuse/linked.kwx"}, folder.path(),
                      signal_number,
                      [&] { return fs::file_size(at("store/linked.kwx")) == new_size; }),
                  signal_number);
        EXPECT_TRUE(read_file(at("store/linked.kwx")) == old);
        // A file removed while open stays as .fuse_hidden… until FUSE has
        // seen the dead process's descriptors closed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (list_folder(at("store")) != "linked.kwx\ntwin.kwx\n" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(list_folder(at("store")), "linked.kwx\ntwin.kwx\n");
    }
}

TEST_F(Fuse, NewOutputNeverHoldsAnIncompleteFile) {
    write_file(at("in.txt"), "new}");
    const auto result = run({"in.txt", "fuse/new.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(at("fuse/new.kwx")), "new\\}");
    EXPECT_EQ(list_folder(at("fuse")), "new.kwx\n");
    // Killed outright while writing: the name stays free for the next run.
    started_process::options how;
    how.working_folder = folder.path();
    how.input_pipe = true;
    started_process tool({tool_path, "/dev/stdin", "fuse/second.kwx"}, how);
    ASSERT_TRUE(tool.send("some text\n"));
    ASSERT_TRUE(tool.wait_until([&] { return list_folder(at("fuse")) != "new.kwx\n"; }));
    EXPECT_EQ(tool.end_with(SIGKILL), SIGKILL);
    EXPECT_FALSE(file_exists(at("fuse/second.kwx")));
    const auto next = run({"in.txt", "fuse/second.kwx"});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(read_file(at("fuse/second.kwx")), "new\\}");
}

}  // namespace
}  // namespace genkwx::testing
