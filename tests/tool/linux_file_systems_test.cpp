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
#include <functional>
#include <thread>

#include "platform/posix/ioctl_request.hpp"
#include "platform/refusals.hpp"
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
    const int result = ::ioctl(fd, platform::posix::ioctl_request(&::ioctl, FS_IOC_GETFLAGS), &flags);
    ::close(fd);
    return result == 0 ? flags : -1;
}

bool set_flags(const std::string& path, long flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int value = static_cast<int>(flags);
    const int result = ::ioctl(fd, platform::posix::ioctl_request(&::ioctl, FS_IOC_SETFLAGS), &value);
    ::close(fd);
    return result == 0;
}

class LinuxFileSystems : public ToolTest {};

// What is attached to a file stays its own, whether it is replaced (single
// link: the temporary is given it after its content is written) or
// rewritten in place (hard link: what the write took is given back).
TEST_F(LinuxFileSystems, AttributesStayTheFilesOwn) {
    if (!system_extras) GTEST_SKIP() << "built without the calls that see attributes";
    write_file(at("in.txt"), "new}");
    write_file(at("probe"), "");
    if (::setxattr(at("probe").c_str(), "user.genkwx", "x", 1, 0) != 0) {
        GTEST_SKIP() << "the scratch folder's file system keeps no user attributes";
    }
    // A capability set, version 2: effective, CAP_NET_BIND_SERVICE permitted.
    const std::string capability("\x01\x00\x00\x02\x00\x04\x00\x00\0\0\0\0\0\0\0\0\0\0\0\0",
                                 20);
    struct attribute_case {
        const char* name;
        const char* attribute;
        std::string value;
        bool hard_linked;
        bool needs_root;
    };
    const std::vector<attribute_case> cases = {
        {"user attribute, replaced", "user.genkwx", "x", false, false},
        {"user attribute, in place", "user.genkwx", "x", true, false},
        {"capability, replaced", "security.capability", capability, false, true},
        {"capability, in place", "security.capability", capability, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        const std::string out = at("out.kwx");
        write_file(out, "old content");
        ASSERT_EQ(::chmod(out.c_str(), 0755), 0);
        if (c.hard_linked) fs::create_hard_link(out, at("twin.kwx"));
        ASSERT_EQ(::setxattr(out.c_str(), c.attribute, c.value.data(), c.value.size(), 0), 0);
        const ino_t before = inode_of(out);
        const auto result = run({"--overwrite", "in.txt", "out.kwx"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(out), "new\\}");
        std::string value(64, '\0');
        const ssize_t got = ::getxattr(out.c_str(), c.attribute, value.data(), value.size());
        value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        EXPECT_EQ(value, c.value);
        if (c.hard_linked) {
            EXPECT_EQ(inode_of(out), before);
        }
        EXPECT_EQ(list_folder(folder.path()),
                  c.hard_linked ? "in.txt\nout.kwx\nprobe\ntwin.kwx\n" : "in.txt\nout.kwx\nprobe\n");
        fs::remove(out);
        fs::remove(at("twin.kwx"));
    }
}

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
        if (::mount("tmpfs", at("store").c_str(), "tmpfs", 0, "size=2m") != 0) {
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

// FUSE keeps no reservation: the old content is copied aside before the
// file is overwritten. Whether the room runs out for that copy, or during
// the copy into the file (which is then written back), the file keeps its
// old content; with room, the rewrite succeeds.
TEST_F(Fuse, RewriteWithoutRoomKeepsTheOldContent) {
    const std::string old(200 * 1024, 'o');
    std::string text;
    while (text.size() < 400 * 1024) text += "line {with} \\escapes\\\n";
    write_file(at("in.txt"), text);
    const std::string expected = markup(text, false);
    ASSERT_GT(expected.size(), 420u * 1024);
    ASSERT_LT(expected.size(), 460u * 1024);
    struct room_case {
        const char* name;
        std::size_t filler;  // bytes taken of the 2 MiB before the run
        int exit_code;
    };
    const std::vector<room_case> cases = {
        {"no room for the old content's copy", 1300 * 1024, 1},
        {"no room for the file to grow", 1100 * 1024, 1},
        {"room", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at("fuse/linked.kwx"), old);
        fs::create_hard_link(at("fuse/linked.kwx"), at("fuse/twin.kwx"));
        if (c.filler != 0) write_file(at("fuse/filler"), std::string(c.filler, 'f'));
        const std::string before = list_folder(at("store"));
        const auto result = run({"--overwrite", "in.txt", "fuse/linked.kwx"});
        EXPECT_EQ(result.exit_code, c.exit_code);
        // Read beneath FUSE, whose cache may hold the other link's old pages.
        if (c.exit_code == 0) {
            EXPECT_TRUE(same_bytes(read_file(at("store/twin.kwx")), expected));
        } else {
            // The disk filling up, or room to write the old content back
            // found lacking first.
            const std::string failed = "Can't write output file fuse/linked.kwx";
            const std::string refused = platform::describe(
                platform::make_error_code(platform::refusal::no_room_to_put_back));
            const std::string full = because(std::errc::no_space_on_device);
            EXPECT_TRUE(result.err == lines({banner, failed + full}) ||
                        result.err == lines({banner, failed + ": " + refused}))
                << result.err;
            EXPECT_TRUE(same_bytes(read_file(at("store/twin.kwx")), old));
        }
        EXPECT_EQ(list_folder(at("store")), before);
        fs::remove(at("fuse/linked.kwx"));
        fs::remove(at("fuse/twin.kwx"));
        fs::remove(at("fuse/filler"));
    }
}

// A signal while the status line is written, with the old content copied
// aside: the file keeps it, and neither temporary remains (but where the
// process was killed outright).
TEST_F(Fuse, InterruptedRewriteLeavesNothing) {
    const std::string old(4096, 'o');
    write_file(at("fuse/linked.kwx"), old);
    fs::create_hard_link(at("fuse/linked.kwx"), at("fuse/twin.kwx"));
    std::string text;
    while (text.size() < 64 * 1024) text += "line {with} \\escapes\\\n";
    write_file(at("in.txt"), text);
    for (const int signal_number : {SIGTERM, SIGQUIT, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        // The markup's temporary and the old content's copy, both named.
        EXPECT_EQ(signal_while_status_line_blocked(
                      {"--overwrite", "in.txt", "fuse/linked.kwx"}, folder.path(),
                      signal_number, [&] {
                          return std::distance(fs::directory_iterator(at("store")),
                                               fs::directory_iterator()) == 4;
                      }),
                  signal_number);
        // Killed outright, it could not remove its temporaries; but the file
        // has not changed, not even grown.
        EXPECT_TRUE(read_file(at("store/linked.kwx")) == old);
        if (signal_number == SIGKILL) {
            for (const auto& entry : fs::directory_iterator(at("store"))) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(".linked.kwx.genkwx-", 0) == 0) fs::remove(entry.path());
            }
        }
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

// The input seen through another mount has another device number but the
// same inode number, size and times: it is the input all the same, named
// as the output or as standard output. Where opening the view for writing
// copies the file up (overlayfs), what the shell opened to append to is a
// copy: the run goes ahead and the input stays as it was.
void expect_views_refused(const std::string& view, const std::string& real,
                          const std::function<process_result(std::vector<std::string>,
                                                             process_options)>& run,
                          bool appending_copies_up = false) {
    const std::string text = "grow}\n";
    write_file(real, text);
    struct view_case {
        const char* name;
        std::string input;
        std::string output;  // empty: appended to by standard output
        std::string appended;
        std::string message;  // empty: converted
    };
    const std::vector<view_case> cases = {
        {"view onto the file, by name", view, real, "",
         "Error: output file is the input file " + view},
        {"file onto the view, by name", real, view, "",
         "Error: output file is the input file " + real},
        {"view onto the file, appended", view, "", real,
         "Error: standard output is the input file " + view},
        {"file onto the view, appended", real, "", view,
         appending_copies_up ? "" : "Error: standard output is the input file " + real},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_options options;
        std::vector<std::string> arguments = {"--overwrite", c.input};
        if (c.output.empty()) {
            options.output_file = c.appended;
            options.append_output = true;
        } else {
            arguments.push_back(c.output);
        }
        const auto result = run(arguments, options);
        if (c.message.empty()) {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.err, lines({banner}));
            EXPECT_EQ(read_file(view), text + "grow\\}\n");
        } else {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, lines({banner, c.message}));
        }
        EXPECT_EQ(read_file(real), text);
    }
}

TEST_F(Fuse, InputSeenThroughTheMountIsTheInput) {
    expect_views_refused(at("fuse/in.txt"), at("store/in.txt"),
                         [this](std::vector<std::string> a, process_options o) {
                             return run(std::move(a), std::move(o));
                         });
}

// overlayfs over a tmpfs: a file not yet copied up shows its lower file's
// inode number from the overlay's device.
TEST_F(LinuxFileSystems, InputSeenThroughAnOverlayIsTheInput) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    for (const char* name : {"layers", "merged"}) fs::create_directory(at(name));
    if (::mount("tmpfs", at("layers").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    for (const char* name : {"layers/lower", "layers/upper", "layers/work"}) {
        fs::create_directory(at(name));
    }
    write_file(at("layers/lower/in.txt"), "grow}\n");
    const std::string options = "lowerdir=" + at("layers/lower") + ",upperdir=" +
                                at("layers/upper") + ",workdir=" + at("layers/work");
    if (::mount("overlay", at("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
        ::umount(at("layers").c_str());
        GTEST_SKIP() << "cannot mount overlayfs here";
    }
    expect_views_refused(
        at("merged/in.txt"), at("layers/lower/in.txt"),
        [this](std::vector<std::string> a, process_options o) {
            return run(std::move(a), std::move(o));
        },
        true);
    ::umount(at("merged").c_str());
    ::umount(at("layers").c_str());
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
