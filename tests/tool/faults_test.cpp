// Faults a user can run into: full disks, size limits, closed or broken
// standard output, links, permissions, pipes. Whatever happens, the tool says
// so, exits 1 and loses nothing.

#ifndef _WIN32

#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <filesystem>

#include "tests/tool/tool_fixture.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode & 07777);
}

struct identity {
    ino_t inode = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    gid_t group = 0;
    unsigned mode = 0;
};

identity identity_of(const std::string& path) {
    struct stat st;
    identity id;
    if (::stat(path.c_str(), &st) != 0) return id;
    id.inode = st.st_ino;
    id.links = st.st_nlink;
    id.owner = st.st_uid;
    id.group = st.st_gid;
    id.mode = static_cast<unsigned>(st.st_mode & 07777);
    return id;
}

std::string real_folder(const std::string& path) {
    return fs::canonical(path).string();
}

const uid_t nobody = static_cast<uid_t>(unprivileged_user_id());
const gid_t nobody_group = static_cast<gid_t>(unprivileged_group_id());

// Ends the test, with the reason, where the system lacks `path` (macOS has
// no /dev/full, and no /proc).
#define GENKWX_SKIP_WITHOUT(path)                                            \
    do {                                                                     \
        if (::access(path, F_OK) != 0) GTEST_SKIP() << "no " path " here";  \
    } while (false)

// Whether the tool was built with the Linux extras (unnamed temporaries,
// extended attributes, inode flags ...); without them it takes the portable
// way everywhere.
constexpr bool system_extras = GENKWX_SYSTEM_EXTRAS_BUILT;

// mode_t is 16 bits on some systems (macOS), so -Wconversion wants a cast.
int set_mode(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Sets an extended attribute; false where the system or the file system
// keeps none.
bool set_attribute(const std::string& path, const char* name) {
#if !__has_include(<sys/xattr.h>)
    (void)path;
    (void)name;
    return false;
#elif defined(__APPLE__)
    return ::setxattr(path.c_str(), name, "x", 1, 0, 0) == 0;
#else
    return ::setxattr(path.c_str(), name, "x", 1, 0) == 0;
#endif
}

// The value set_attribute gave, read back.
bool has_attribute(const std::string& path, const char* name) {
    char value[2] = {};
#if !__has_include(<sys/xattr.h>)
    (void)path;
    (void)name;
    return false;
#elif defined(__APPLE__)
    return ::getxattr(path.c_str(), name, value, sizeof value, 0, 0) == 1 && value[0] == 'x';
#else
    return ::getxattr(path.c_str(), name, value, sizeof value) == 1 && value[0] == 'x';
#endif
}

class Faults : public ToolTest {
protected:
    // Ends the test, with the reason, where the unprivileged user cannot run
    // the tool.
    void skip_unless_unprivileged_runs() {
        const std::string why = unprivileged_runs_unavailable(tool_path);
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // Large enough to pass any size limit below and every stream buffer.
    const std::string big_text = [] {
        std::string s;
        while (s.size() < (1u << 20)) s += "line {with} \\escapes\\\n\t  indented\r\n";
        return s;
    }();
};

TEST_F(Faults, SizeLimitLeavesNothingBehind) {
    write_file(at("in.txt"), big_text);
    write_file(at("old.kwx"), "old content");
    write_file(at("linked.kwx"), "old content");
    fs::create_hard_link(at("linked.kwx"), at("twin.kwx"));
    struct limit_case {
        const char* name;
        std::vector<std::string> arguments;
        std::string failing_name;
    };
    const std::vector<limit_case> cases = {
        {"new output", {"in.txt", "new.kwx"}, "new.kwx"},
        {"new output, strict", {"--strict", "in.txt", "new.kwx"}, "new.kwx"},
        {"replacing", {"--overwrite", "in.txt", "old.kwx"}, "old.kwx"},
        {"replacing, strict", {"--overwrite", "--strict", "in.txt", "old.kwx"}, "old.kwx"},
        {"rewriting in place", {"--overwrite", "in.txt", "linked.kwx"}, "linked.kwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_options options;
        options.file_size_limit = 256 * 1024;
        const auto result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write output file " + c.failing_name +
                                                 because(std::errc::file_too_large)}));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(at("old.kwx")), "old content");
        EXPECT_EQ(read_file(at("twin.kwx")), "old content");
        EXPECT_EQ(entries(), "in.txt\nlinked.kwx\nold.kwx\ntwin.kwx\n");
    }
}

TEST_F(Faults, FullDevice) {
    GENKWX_SKIP_WITHOUT("/dev/full");
    write_file(at("in.txt"), "x}");
    const std::string full = because(std::errc::no_space_on_device);
    auto result = run({"--overwrite", "in.txt", "/dev/full"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Can't write output file /dev/full" + full}));
    EXPECT_EQ(result.out, "");

    for (bool strict : {false, true}) {
        process_options options;
        options.output_file = "/dev/full";
        std::vector<std::string> arguments = {"in.txt"};
        if (strict) arguments.insert(arguments.begin(), "--strict");
        result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write to standard output" + full}));
    }
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        process_options options;
        options.output_file = "/dev/full";
        result = run({option}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write to standard output" + full}));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(Faults, DevicesAreWrittenInPlace) {
    write_file(at("in.txt"), "x}");
    const auto result = run({"--overwrite", "in.txt", "/dev/null"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, lines({"GenKWX: creating file [/dev/null]"}));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Faults, LinkedOutputStaysALink) {
    write_file(at("in.txt"), "new}");
    fs::create_directory(at("elsewhere"));
    write_file(at("elsewhere/target.kwx"), "old");
    fs::create_symlink("elsewhere/target.kwx", at("link.kwx"));

    const auto result = run({"--overwrite", "in.txt", "link.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(at("link.kwx")));
    EXPECT_EQ(fs::read_symlink(at("link.kwx")), "elsewhere/target.kwx");
    EXPECT_EQ(read_file(at("elsewhere/target.kwx")), "new\\}");
    EXPECT_EQ(entries(), "elsewhere\nin.txt\nlink.kwx\n");
    EXPECT_EQ(list_folder(at("elsewhere")), "target.kwx\n");
}

TEST_F(Faults, InputUnderAnotherNameIsRefused) {
    const std::string text = "keep me}";
    write_file(at("in.txt"), text);
    fs::create_symlink("in.txt", at("soft.txt"));
    fs::create_hard_link(at("in.txt"), at("hard.txt"));
    for (const std::string output : {"soft.txt", "hard.txt"}) {
        SCOPED_TRACE(output);
        const auto result = run({"--overwrite", "in.txt", output});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Error: output file is the input file in.txt"}));
        EXPECT_EQ(read_file(at("in.txt")), text);
    }
    const auto result = run({"--overwrite", "soft.txt", "hard.txt"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(at("in.txt")), text);
}

TEST_F(Faults, StandardOutputOntoTheInputIsRefused) {
    // genkwx in.txt >> in.txt would read its own markup back until the disk
    // is full.
    const std::string text = "grow}\n";
    write_file(at("in.txt"), text);
    process_options options;
    options.output_file = at("in.txt");
    options.append_output = true;
    const auto result = run({"in.txt"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Error: standard output is the input file in.txt"}));
    EXPECT_EQ(read_file(at("in.txt")), text);
}

TEST_F(Faults, ReplacedFileKeepsItsPermissionBits) {
    write_file(at("in.txt"), "x");
    const std::vector<std::string> arguments = {"--overwrite", "in.txt", "out.kwx"};
    for (unsigned mode : {0640u, 0600u, 0755u, 0604u}) {
        SCOPED_TRACE(mode);
        write_file(at("out.kwx"), "old");
        ASSERT_EQ(set_mode(at("out.kwx"), mode), 0);
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(at("out.kwx")), "x");
        EXPECT_EQ(mode_of(at("out.kwx")), mode);
    }
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

TEST_F(Faults, ReadOnlyOutputStaysProtected) {
    // Replacing through a temporary file needs only the folder to be
    // writable; a file its owner made read-only must still be refused.
    write_file(at("in.txt"), "x");
    write_file(at("out.kwx"), "old");
    ASSERT_EQ(::chmod(at("out.kwx").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    skip_unless_unprivileged_runs();
    if (IsSkipped()) return;
    process_options options;
    options.unprivileged = true;  // root may write any file
    const auto result = run({"--overwrite", "in.txt", "out.kwx"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Can't open output file out.kwx" +
                                             because(std::errc::permission_denied)}));
    EXPECT_EQ(read_file(at("out.kwx")), "old");
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

// An existing output is one whatever its mode: without --overwrite it is
// refused as existing, and untouched, even where the user may write it but
// not read it.
TEST_F(Faults, OutputOfAnyModeExists) {
    write_file(at("in.txt"), "x}");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    skip_unless_unprivileged_runs();
    if (IsSkipped()) return;
    struct mode_case {
        unsigned mode;
        bool overwrite;
        int exit_code;
        std::string message;  // after the banner; empty for none
        std::string content;  // afterwards
    };
    const std::string exists = "Error: output file already exists. Try to use --overwrite";
    const std::vector<mode_case> cases = {
        {0200, false, 1, exists, "old"},
        {0000, false, 1, exists, "old"},
        {0444, false, 1, exists, "old"},
        {0644, false, 1, exists, "old"},
        // Replaced by rename; rewritten in place without reserved room (a
        // build without extras), its old content cannot be read to be copied
        // aside, so it is refused, untouched: the system's word is that the
        // file was opened for writing only.
        {0200, true, system_extras ? 0 : 1,
         system_extras ? ""
                       : "Can't write output file out.kwx" +
                             because(std::errc::bad_file_descriptor),
         system_extras ? "x\\}" : "old"},
        {0000, true, 1, "Can't open output file out.kwx" + because(std::errc::permission_denied),
         "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.overwrite ? " --overwrite" : ""));
        write_file(at("out.kwx"), "old");
        ASSERT_EQ(::chown(at("out.kwx").c_str(), nobody, nobody_group), 0);
        ASSERT_EQ(set_mode(at("out.kwx"), c.mode), 0);
        process_options options;
        options.unprivileged = true;
        std::vector<std::string> arguments = {"in.txt", "out.kwx"};
        if (c.overwrite) arguments.insert(arguments.begin(), "--overwrite");
        const auto result = run(arguments, options);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, c.message.empty() ? lines({banner}) : lines({banner, c.message}));
        EXPECT_EQ(read_file(at("out.kwx")), c.content);
        EXPECT_EQ(mode_of(at("out.kwx")), c.mode);
        EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
        fs::remove(at("out.kwx"));
    }
}

// What a user without the rights meets: each refusal says that the system
// denied it, and leaves every file as it was.
TEST_F(Faults, RefusalsForLackOfRightsSayWhy) {
    write_file(at("in.txt"), "x}");
    write_file(at("secret.txt"), "x}");
    ASSERT_EQ(set_mode(at("secret.txt"), 0000), 0);
    fs::create_directory(at("read-only"));
    write_file(at("read-only/old.kwx"), "old");
    fs::create_directory(at("locked"));
    write_file(at("locked/in.txt"), "x}");
    ASSERT_EQ(set_mode(at("read-only"), 0555), 0);
    ASSERT_EQ(set_mode(at("locked"), 0000), 0);
    ASSERT_EQ(set_mode(folder.path(), 0777), 0);
    skip_unless_unprivileged_runs();
    if (IsSkipped()) return;
    const std::string denied = because(std::errc::permission_denied);
    const std::string exists = "Error: output file already exists. Try to use --overwrite";
    struct rights_case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<rights_case> cases = {
        {{"secret.txt"}, "Can't open input file secret.txt" + denied},
        {{"secret.txt", "new.kwx"}, "Can't open input file secret.txt" + denied},
        {{"locked/in.txt", "new.kwx"}, "Can't open input file locked/in.txt" + denied},
        {{"in.txt", "read-only/new.kwx"}, "Can't open output file read-only/new.kwx" + denied},
        {{"in.txt", "locked/new.kwx"}, "Can't open output file locked/new.kwx" + denied},
        // Existing, it is refused as such first; with --overwrite, neither
        // the file nor its folder takes a write from this user.
        {{"in.txt", "read-only/old.kwx"}, exists},
        {{"--overwrite", "in.txt", "read-only/old.kwx"},
         "Can't open output file read-only/old.kwx" + denied},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        process_options options;
        options.unprivileged = true;
        const auto result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, c.message}));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(), "in.txt\nlocked\nread-only\nsecret.txt\n");
        EXPECT_EQ(list_folder(at("read-only")), "old.kwx\n");
        EXPECT_EQ(read_file(at("read-only/old.kwx")), "old");
    }
    ASSERT_EQ(set_mode(at("locked"), 0755), 0);
    EXPECT_EQ(list_folder(at("locked")), "in.txt\n");
}

TEST_F(Faults, FolderThatTakesNoNewFileIsWrittenInPlace) {
    // The user may write the file but not add one beside it: the markup is
    // made in the system's temporary folder, then copied into the file.
    write_file(at("in.txt"), "x}");
    write_file(at("out.kwx"), "old content, longer than the markup");
    ASSERT_EQ(::chmod(at("out.kwx").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    const ino_t inode = identity_of(at("out.kwx")).inode;
    skip_unless_unprivileged_runs();
    if (IsSkipped()) return;
    process_options options;
    options.unprivileged = true;
    const auto result = run({"--overwrite", "in.txt", "out.kwx"}, options);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, lines({banner}));
    EXPECT_EQ(read_file(at("out.kwx")), "x\\}");
    EXPECT_EQ(identity_of(at("out.kwx")).inode, inode);
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

// --overwrite rewrites the file the user named. Where a rename would change
// what the file is (its links, owner, attributes) or the folder refuses one,
// the markup is copied into the file itself.
TEST_F(Faults, ExistingOutputKeepsWhatMakesItThatFile) {
    const bool root = ::geteuid() == 0;
    write_file(at("in.txt"), "new}");
    ASSERT_EQ(::chmod(at("in.txt").c_str(), 0644), 0);
    fs::create_directory(at("sticky"));
    ASSERT_EQ(::chmod(at("sticky").c_str(), 01777), 0);
    fs::create_directory(at("open"));
    ASSERT_EQ(::chmod(at("open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);

    struct keep_case {
        const char* name;
        std::string output;      // relative to the scratch folder
        uid_t owner;             // of the existing file
        unsigned mode;           // of the existing file
        bool as_nobody;          // run unprivileged
        bool same_inode;         // must be rewritten, not replaced
        const char* extra_link;  // a second hard link, or nullptr
        const char* attribute;   // an extended attribute on the file, or nullptr
    };
    const std::vector<keep_case> cases = {
        {"own file", "mine.kwx", 0, 0640, false, false, nullptr, nullptr},
        {"hard link", "linked.kwx", 0, 0644, false, true, "twin.kwx", nullptr},
        {"another user's file, run by root", "theirs.kwx", nobody, 0604, false, false, nullptr,
         nullptr},
        {"writable file of root, run by nobody", "open/roots.kwx", 0, 0666, true, true, nullptr,
         nullptr},
        {"sticky folder, file of root, run by nobody", "sticky/shared.kwx", 0, 0666, true, true,
         nullptr, nullptr},
        // Replaced where the build can give a new file the attribute.
        {"extended attribute", "tagged.kwx", 0, 0644, false, false, nullptr, "user.genkwx"},
        // Writing takes set-id bits from a file its owner writes without
        // privilege: they are set again once the content is in.
        {"set-user-id, run by its owner", "open/setuid.kwx", nobody, 04755, true, false, nullptr,
         nullptr},
        {"set-group-id, run by its owner", "open/setgid.kwx", nobody, 02755, true, false, nullptr,
         nullptr},
        {"both set-id bits, hard-linked, run by its owner", "open/setid.kwx", nobody, 06755, true,
         true, "open/setid-twin.kwx", nullptr},
    };
    const std::string unprivileged_why = unprivileged_runs_unavailable(tool_path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && (c.owner != 0 || c.as_nobody)) continue;  // needs root to set up
        if (c.as_nobody && !unprivileged_why.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << unprivileged_why << '\n';
            continue;
        }
        const std::string path = at(c.output);
        write_file(path, "old content that is longer than the markup");
        // Owner first: a change of owner takes set-id bits.
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner == 0 ? 0 : nobody_group), 0);
        }
        ASSERT_EQ(set_mode(path, c.mode), 0);
        if (c.extra_link != nullptr) fs::create_hard_link(path, at(c.extra_link));
        if (c.attribute != nullptr && (!system_extras || !set_attribute(path, c.attribute))) {
            continue;  // the file system keeps no such attributes, or the tool sees none
        }
        const std::string parent = fs::path(path).parent_path().string();
        const std::string before_entries = list_folder(parent);
        const identity before = identity_of(path);
        ASSERT_EQ(before.mode, c.mode);

        process_options options;
        options.unprivileged = c.as_nobody;
        const auto result = run({"--overwrite", "in.txt", c.output}, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, lines({banner}));
        EXPECT_EQ(result.out, lines({"GenKWX: creating file [" + real_folder(parent) + "/" +
                                     fs::path(path).filename().string() + "]"}));
        EXPECT_EQ(read_file(path), "new\\}");
        if (c.extra_link != nullptr) {
            EXPECT_EQ(read_file(at(c.extra_link)), "new\\}");
        }
        const identity after = identity_of(path);
        if (c.same_inode) {
            EXPECT_EQ(after.inode, before.inode);
        }
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.group, before.group);
        EXPECT_EQ(after.mode, before.mode);
        if (c.attribute != nullptr) {
            EXPECT_TRUE(has_attribute(path, c.attribute));
        }
        EXPECT_EQ(list_folder(parent), before_entries);
    }
}

// The status line names the file that was written, as the system found it:
// links and ".." followed the way the kernel followed them, a backslash kept
// as part of a name.
TEST_F(Faults, StatusLineNamesTheFileWritten) {
    write_file(at("in.txt"), "x");
    fs::create_directories(at("real/inner"));
    fs::create_symlink("real/inner", at("sub"));
    fs::create_directory(at("elsewhere"));
    write_file(at("elsewhere/target.kwx"), "old");
    fs::create_symlink("elsewhere/target.kwx", at("link.kwx"));
    const std::string here = real_folder(folder.path());
    struct name_case {
        std::vector<std::string> arguments;
        std::string written;  // relative to the scratch folder
    };
    const std::vector<name_case> cases = {
        {{"in.txt", "a\\b"}, "a\\b"},
        {{"in.txt", "sub/../x"}, "real/x"},
        {{"in.txt", "sub/y"}, "real/inner/y"},
        {{"--overwrite", "in.txt", "link.kwx"}, "elsewhere/target.kwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, lines({"GenKWX: creating file [" + here + "/" + c.written + "]"}));
        EXPECT_EQ(read_file(at(c.written)), "x");
    }
}

// A run that must wait for another program's lock on the file it rewrites
// says so once, then goes on when the lock is let go.
TEST_F(Faults, WaitForAnotherProgramsLockIsAnnounced) {
    write_file(at("in.txt"), "new");
    write_file(at("out.kwx"), "old");
    fs::create_hard_link(at("out.kwx"), at("twin"));
    const int held = ::open(at("out.kwx").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_SETLK, &whole), 0);
    // Let go once the run is surely waiting; a run that did not wait would
    // have finished with no message.
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::close(held);
    });
    const auto result = run({"--overwrite", "in.txt", "out.kwx"});
    release.join();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err,
              lines({banner, "Waiting for another program's lock on output file out.kwx"}));
    EXPECT_EQ(read_file(at("twin")), "new");
}

// On POSIX a backslash belongs to the name: a run that fails takes back its
// own new output and never the file a separator reading would name.
TEST_F(Faults, FailedRunRemovesOnlyItsOwnBackslashedOutput) {
    GENKWX_SKIP_WITHOUT("/dev/full");
    write_file(at("in.txt"), "new");
    fs::create_directories(at("a"));
    fs::create_directories(at("sub"));
    write_file(at("a/b.kwx"), "precious");
    write_file(at("up.kwx"), "precious too");
    struct backslash_case {
        std::string output;
        std::string decoy;
    };
    for (const auto& c : {backslash_case{"a\\b.kwx", "a/b.kwx"},
                          backslash_case{"sub/..\\up.kwx", "up.kwx"}}) {
        SCOPED_TRACE(c.output);
        process_options options;
        options.output_file = "/dev/full";
        const auto result = run({"in.txt", c.output}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_FALSE(file_exists(at(c.output)));
        EXPECT_EQ(read_file(at(c.decoy)), c.decoy == "up.kwx" ? "precious too" : "precious");
    }
}

// When the status line cannot be written the run has failed, and the output
// is left as it was, whichever way it was to be put in place.
TEST_F(Faults, UnwritableStatusLineLeavesTheOutputAsItWas) {
    GENKWX_SKIP_WITHOUT("/dev/full");
    write_file(at("in.txt"), "new}");
    write_file(at("old.kwx"), "old");
    write_file(at("linked.kwx"), "old");
    fs::create_hard_link(at("linked.kwx"), at("twin.kwx"));
    const std::string before = entries();
    for (const std::string output : {"new.kwx", "old.kwx", "linked.kwx"}) {
        SCOPED_TRACE(output);
        process_options options;
        options.output_file = "/dev/full";
        const auto result = run({"--overwrite", "in.txt", output}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write to standard output" +
                                               because(std::errc::no_space_on_device)}));
        EXPECT_EQ(entries(), before);
    }
    EXPECT_EQ(read_file(at("old.kwx")), "old");
    EXPECT_EQ(read_file(at("twin.kwx")), "old");
}

// A reader that leaves early, as a shell sets it up: it takes one line and
// goes; the tool ends quietly with status 1.
TEST_F(Faults, ReaderThatLeavesEarly) {
    write_file(at("in.txt"), big_text);
    process_options options;
    options.working_folder = folder.path();
    options.host_program = true;
    for (const char* option : {"--overwrite", "--strict"}) {
        SCOPED_TRACE(option);
        // The tool as the target starts it (through its launcher, if any).
        std::vector<std::string> shell = {
            "/bin/sh", "-c", "{ \"$@\" in.txt; echo \"status $?\" >&2; } | head -n 1", "sh"};
        for (const auto& word : target_command({tool_path, option})) shell.push_back(word);
        const auto result = run_process(shell, options);
        const std::string markup_text = markup(big_text, option == std::string("--strict"));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, markup_text.substr(0, markup_text.find('\n') + 1));
        EXPECT_EQ(result.err, lines({banner, "status 1"}));
    }
}

TEST_F(Faults, PipeAsInput) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        process_options options;
        options.pipe_input = true;
        options.input_bytes = big_text;
        std::vector<std::string> arguments = {"/dev/stdin"};
        if (strict) arguments.insert(arguments.begin(), "--strict");
        auto result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(same_bytes(result.out, markup(big_text, strict)));

        arguments.insert(arguments.begin(), "--overwrite");
        arguments.push_back("out.kwx");
        result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(same_bytes(read_file(at("out.kwx")), markup(big_text, strict)));
    }
}

TEST_F(Faults, FailedReadIsReportedAndLeavesNothing) {
    // Opens fine, fails on the first read.
    GENKWX_SKIP_WITHOUT("/proc/self/mem");
    const std::string unreadable = "/proc/self/mem";
    write_file(at("old.kwx"), "old");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{unreadable}, {unreadable, "new.kwx"},
          {"--overwrite", unreadable, "old.kwx"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't read input file " + unreadable +
                                                 because(std::errc::io_error)}));
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(read_file(at("old.kwx")), "old");
    EXPECT_EQ(entries(), "old.kwx\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// Strict mode holds the indentation after a line break until it ends; an
// endless, patternless one outgrows any memory the process may have.
TEST_F(Faults, OutOfMemoryIsAFailureLikeAnyOther) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs no address limit";
    if (!address_space_limit_enforced()) {
        GTEST_SKIP() << "RLIMIT_AS is not enforced here (as under qemu-user)";
    }
    std::string blanks_and_tabs(1u << 20, ' ');
    unsigned seed = 1;
    for (char& c : blanks_and_tabs) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) & 1) c = '\t';
    }
    write_file(at("old.kwx"), "old");
    struct memory_case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<memory_case> cases = {
        {"standard output", {"--strict", "/dev/stdin"}},
        {"new output", {"--strict", "/dev/stdin", "new.kwx"}},
        {"replacing", {"--strict", "--overwrite", "/dev/stdin", "old.kwx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_options options;
        options.pipe_input = true;
        options.input_bytes = "text\n";
        options.repeated_input = blanks_and_tabs;
        options.repeat_count = 512;  // 512 MiB, far past the limit even at a bit a byte
        options.memory_limit = 24u << 20;
        const auto result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Out of memory converting input file /dev/stdin"}));
        EXPECT_EQ(read_file(at("old.kwx")), "old");
        EXPECT_EQ(entries(), "old.kwx\n");
    }
}

// Whatever address-space limit lets the process start at all, a run ends
// normally: converted, or failed in one line; never an abort.
TEST_F(Faults, AnyMemoryLimitEndsInOneLine) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs no address limit";
    write_file(at("in.txt"), "text}\n");
    write_file(at("old.kwx"), "old");
    int started = 0;
    for (std::uint64_t limit = 2u << 20; limit <= (6u << 20); limit += 32u << 10) {
        SCOPED_TRACE(limit);
        process_options options;
        options.memory_limit = limit;
        const auto result = run({"--overwrite", "in.txt", "old.kwx"}, options);
        if (result.exit_code == 127) continue;  // the loader could not start it
        ++started;
        ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.err;
        if (result.exit_code == 1) {
            EXPECT_TRUE(result.err == lines({"Out of memory"}) ||
                        result.err == lines({banner, "Out of memory"}) ||
                        result.err.rfind(lines({banner}) + "Out of memory", 0) == 0)
                << result.err;
            EXPECT_EQ(read_file(at("old.kwx")), "old");
        }
        EXPECT_EQ(entries(), "in.txt\nold.kwx\n");
    }
    EXPECT_GT(started, 0);
}

// Starts the tool reading from a pipe that the test holds open and stops it
// with `signal_number` once it has taken what was sent: it reads only in the
// conversion, after its output was opened, and then waits for more. Returns
// the signal that ended it, or -1.
int interrupt_midway(const std::vector<std::string>& arguments, const std::string& folder,
                     int signal_number) {
    started_process::options how;
    how.working_folder = folder;
    how.input_pipe = true;
    started_process tool(arguments, how);
    if (!tool.send("some text}\n") || !tool.wait_until_input_taken()) return -1;
    return tool.end_with(signal_number);
}

// Another program takes the new output's name while the tool converts: the
// tool's markup goes nowhere, nothing of the other file is replaced, and
// the run says what it would have said had the file been there first.
TEST_F(Faults, RunThatLosesTheNameSaysTheOutputExists) {
    const std::vector<std::string> command = target_command({tool_path, "/dev/stdin", "new.kwx"});
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int input[2], err[2], out[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {input[0], input[1], err[0], err[1], out[0], out[1]}) ::close(fd);
        if (::chdir(folder.path().c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(err[1]);
    ::close(out[1]);
    // Once the first text is read, the tool is converting, past every check.
    const std::string some = "some text}\n";
    ASSERT_EQ(::write(input[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int unread = 1;
    while (::ioctl(input[1], FIONREAD, &unread) == 0 && unread != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    write_file(at("new.kwx"), "someone else's");
    ::close(input[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string messages, said;
    char buffer[512];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        messages.append(buffer, static_cast<std::size_t>(n));
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    ::close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(messages,
              lines({banner, "Error: output file already exists. Try to use --overwrite"}));
    EXPECT_EQ(said, "");
    EXPECT_EQ(read_file(at("new.kwx")), "someone else's");
    EXPECT_EQ(entries(), "new.kwx\n");
}

// Every refusal that needs no markup comes before the first input byte is
// read: with an input whose writer has not ended, the tool answers at once
// rather than once the writer is done.
TEST_F(Faults, RefusalsComeBeforeTheInputsWriterEnds) {
    write_file(at("old.kwx"), "old");
    const std::string too_long(256, 'n');
    struct early_case {
        const char* label;
        bool overwrite;
        std::string output;
        std::string message;
    };
    const early_case cases[] = {
        {"name too long", true, too_long,
         "Can't open output file " + too_long + because(std::errc::filename_too_long)},
        {"existing output", false, "old.kwx",
         "Error: output file already exists. Try to use --overwrite"},
        {"no such folder", true, "missing/out.kwx",
         "Can't open output file missing/out.kwx" + no_such_file},
    };
    for (const early_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments = {tool_path};
        if (c.overwrite) arguments.push_back("--overwrite");
        arguments.push_back("/dev/stdin");
        arguments.push_back(c.output);
        const std::vector<std::string> command = target_command(arguments);
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int input[2], err[2];
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(input[0], 0);
            ::dup2(err[1], 2);
            for (int fd : {input[0], input[1], err[0], err[1]}) ::close(fd);
            if (::chdir(folder.path().c_str()) != 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(err[1]);
        // The writer stays, silent, until the tool has ended or long enough
        // has passed to show it waited.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        bool ended = false;
        while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(input[1]);
        if (!ended) ::waitpid(pid, &status, 0);
        std::string messages;
        char buffer[512];
        for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) {
            messages.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(err[0]);
        EXPECT_TRUE(ended) << "waited for the input's writer";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(messages, lines({banner, c.message}));
        EXPECT_EQ(entries(), "old.kwx\n");
    }
}

// A closed standard descriptor is held by a placeholder of the tool's own;
// a name that reaches it names no file, rather than an empty input or a
// sink for the markup.
TEST_F(Faults, NameOfAClosedStandardDescriptorNamesNoFile) {
    write_file(at("in.txt"), "text}");
    struct closed_case {
        const char* redirection;
        std::vector<std::string> arguments;
        int exit_code;
        std::string err;  // when standard error is open
        std::string entries;
    };
    // The placeholder answers as a closed descriptor would, whether it is
    // the input or the output that names it.
    const std::string closed = because(std::errc::bad_file_descriptor);
    const std::vector<closed_case> cases = {
        {"<&-", {"/dev/stdin", "e.kwx"}, 1,
         lines({banner, "Can't open input file /dev/stdin" + closed}), "in.txt\n"},
        {"<&-", {"/dev/fd/0", "e.kwx"}, 1,
         lines({banner, "Can't open input file /dev/fd/0" + closed}), "in.txt\n"},
        {">&-", {"in.txt", "/dev/stdout"}, 1,
         lines({banner, "Can't open output file /dev/stdout" + closed}), "in.txt\n"},
        {">&-", {"--overwrite", "in.txt", "/dev/fd/1"}, 1,
         lines({banner, "Can't open output file /dev/fd/1" + closed}), "in.txt\n"},
        {"2>&-", {"in.txt", "/dev/stderr"}, 1, "", "in.txt\n"},
        // Closed, but not named: no harm.
        {"<&-", {"in.txt", "e.kwx"}, 0, lines({banner}), "e.kwx\nin.txt\n"},
    };
    process_options options;
    options.working_folder = folder.path();
    options.host_program = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.redirection) + " " + c.arguments.back());
        std::vector<std::string> shell = {"/bin/sh", "-c",
                                          std::string("exec \"$@\" ") + c.redirection, "sh"};
        std::vector<std::string> words = {tool_path};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        for (const auto& word : target_command(words)) shell.push_back(word);
        const auto result = run_process(shell, options);
        EXPECT_EQ(result.exit_code, c.exit_code);
        if (std::string(c.redirection) != "2>&-") {
            EXPECT_EQ(result.err, c.err);
        }
        EXPECT_EQ(entries(), c.entries);
        fs::remove(at("e.kwx"));
    }
}

// A tmpfs on `folder`, where the system has them (Linux).
bool mount_tmpfs(const std::string& folder) {
#if defined(__linux__)
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=400m") == 0;
#else
    (void)folder;
    return false;
#endif
}

void unmount(const std::string& folder) {
#if defined(__linux__)
    ::umount(folder.c_str());
#else
    (void)folder;
#endif
}

// Runs that rewrite one file in place at the same time take turns: the
// file ends as one run's complete markup, whichever came last. On a tmpfs
// where root can mount one, where copies are fast enough to overlap.
// Runs that replace one output by renames over each other: each finds the
// name led elsewhere now and then between its lookup and its open, and
// looks again rather than failing. Every run succeeds; one's markup stays.
TEST_F(Faults, ConcurrentReplacementsAllSucceed) {
    constexpr int runs = 12;
    constexpr int rounds = 10;
    std::vector<std::string> markups;
    std::string script = "for r in";
    for (int r = 0; r < rounds; ++r) script += " " + std::to_string(r);
    script += "; do for i in";
    for (int i = 0; i < runs; ++i) {
        const std::string text = "run " + std::to_string(i) + " {line}\n";
        write_file(at("in" + std::to_string(i) + ".txt"), text);
        markups.push_back(markup(text, false));
        script += " " + std::to_string(i);
    }
    write_file(at("out.kwx"), "old");
    script += "; do (\"$@\" --overwrite in$i.txt out.kwx >/dev/null 2>err$i || cat err$i) & "
              "done; wait; done; rm -f err*";
    std::vector<std::string> shell = {"/bin/sh", "-c", script, "sh"};
    for (const auto& word : target_command({tool_path})) shell.push_back(word);
    process_options options;
    options.working_folder = folder.path();
    options.host_program = true;
    const auto result = run_process(shell, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "") << "runs failed";
    const std::string out = read_file(at("out.kwx"));
    EXPECT_TRUE(std::find(markups.begin(), markups.end(), out) != markups.end())
        << out.size() << " bytes, nobody's markup";
    std::vector<std::string> names;
    for (int i = 0; i < runs; ++i) names.push_back("in" + std::to_string(i) + ".txt");
    names.push_back("out.kwx");
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const auto& name : names) listed += name + "\n";
    EXPECT_EQ(entries(), listed);
}

TEST_F(Faults, ConcurrentRewritesTakeTurns) {
    constexpr int runs = 20;
    const std::string where = at("fast");
    fs::create_directory(where);
    const bool mounted = ::geteuid() == 0 && mount_tmpfs(where);
    std::vector<std::string> markups;
    std::string script = "for i in";
    for (int i = 0; i < runs; ++i) {
        // Each text its own, all of one length, large enough for a copy of
        // many writes.
        const std::string line = "run " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                                 " {line}\n";
        std::string text;
        text.reserve(4 * 1024 * 1024);
        while (text.size() < 4 * 1024 * 1024) text += line;
        write_file(where + "/in" + std::to_string(i) + ".txt", text);
        markups.push_back(markup(text, false));
        script += " " + std::to_string(i);
    }
    write_file(where + "/out.kwx", "old");
    fs::create_hard_link(where + "/out.kwx", where + "/twin.kwx");
    script += "; do \"$@\" --overwrite in$i.txt out.kwx >/dev/null 2>&1 & done; wait";
    std::vector<std::string> shell = {"/bin/sh", "-c", script, "sh"};
    for (const auto& word : target_command({tool_path})) shell.push_back(word);
    process_options options;
    options.working_folder = where;
    options.host_program = true;
    const auto result = run_process(shell, options);
    EXPECT_EQ(result.exit_code, 0);
    const std::string out = read_file(where + "/twin.kwx");
    EXPECT_TRUE(std::find(markups.begin(), markups.end(), out) != markups.end())
        << out.size() << " bytes, nobody's markup";
    std::vector<std::string> names;
    for (int i = 0; i < runs; ++i) names.push_back("in" + std::to_string(i) + ".txt");
    names.push_back("out.kwx");
    names.push_back("twin.kwx");
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const auto& name : names) listed += name + "\n";
    EXPECT_EQ(list_folder(where), listed);
    if (mounted) unmount(where);
}

TEST_F(Faults, InterruptedRunLeavesNothingBehind) {
    write_file(at("old.kwx"), "old");
    write_file(at("linked.kwx"), "old");
    fs::create_hard_link(at("linked.kwx"), at("twin.kwx"));
    const std::string before = entries();
    // A process killed outright cannot clean up: only a temporary without a
    // name leaves nothing, where the file system has them.
#ifdef O_TMPFILE
    const int probe = ::open(folder.path().c_str(), O_TMPFILE | O_RDWR, 0600);
#else
    const int probe = -1;
#endif
    const bool unnamed_files = probe >= 0 && system_extras;
    if (probe >= 0) ::close(probe);
    struct interrupt_case {
        const char* name;
        std::vector<std::string> arguments;
        int signal_number;
    };
    const std::vector<interrupt_case> cases = {
        {"new output, SIGTERM", {tool_path, "/dev/stdin", "new.kwx"}, SIGTERM},
        {"new output, SIGINT", {tool_path, "/dev/stdin", "new.kwx"}, SIGINT},
        {"replacing, SIGTERM", {tool_path, "--overwrite", "/dev/stdin", "old.kwx"}, SIGTERM},
        {"replacing, SIGHUP", {tool_path, "--overwrite", "/dev/stdin", "old.kwx"}, SIGHUP},
        {"rewriting, SIGINT", {tool_path, "--overwrite", "/dev/stdin", "linked.kwx"}, SIGINT},
        {"new output, SIGKILL", {tool_path, "/dev/stdin", "new.kwx"}, SIGKILL},
        {"replacing, SIGKILL", {tool_path, "--overwrite", "/dev/stdin", "old.kwx"}, SIGKILL},
        {"rewriting, SIGKILL", {tool_path, "--overwrite", "/dev/stdin", "linked.kwx"}, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signal_number == SIGKILL && !unnamed_files) continue;
        // The tool dies of the signal, as a tool should, after cleaning up.
        EXPECT_EQ(interrupt_midway(c.arguments, folder.path(), c.signal_number),
                  c.signal_number);
        EXPECT_EQ(entries(), before);
        EXPECT_EQ(read_file(at("old.kwx")), "old");
        EXPECT_EQ(read_file(at("twin.kwx")), "old");
    }
}

}  // namespace
}  // namespace genkwx::testing

#endif
