// The input seen through a view whose attributes lag behind (bindfs caches
// a file's size and times for about a second), and a copy that looks like
// such a view (`cp -a` onto another tmpfs). What a machine cannot set up is
// skipped with the reason.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "tests/tool/file_systems.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

constexpr bool system_extras = GENKWX_SYSTEM_EXTRAS_BUILT;

// Empty when mounting can be tried here; otherwise why not.
std::string mounting_unavailable() {
    if (::geteuid() != 0) return "mounting needs root";
    return "";
}

// A tmpfs mounted on `at` while it lives.
class tmpfs_mount {
public:
    tmpfs_mount(const std::string& at, const char* options) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
    }
    tmpfs_mount(const tmpfs_mount&) = delete;
    tmpfs_mount& operator=(const tmpfs_mount&) = delete;
    ~tmpfs_mount() {
        if (mounted_) ::umount(at_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

// Lines enough that the markup is written out in many pieces while the
// input is still being read, with bytes to escape in each.
std::string long_text() {
    std::string text;
    for (int i = 0; text.size() < 1024 * 1024; ++i) {
        text += "line " + std::to_string(i) + " {with} \\escapes\\\n";
    }
    return text;
}

// bindfs over a tmpfs: "store/" holds the files, "view/" shows them.
class StaleView : public ToolTest {
protected:
    void SetUp() override {
        if (const std::string why = mounting_unavailable(); !why.empty()) GTEST_SKIP() << why;
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
        if (!shell("command -v bindfs")) GTEST_SKIP() << "no bindfs (Debian package bindfs)";
        store_.emplace(at("store"), "size=16m");
        if (!store_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        fs::create_directory(at("view"));
        if (!shell("bindfs " + at("store") + " " + at("view"))) {
            GTEST_SKIP() << "bindfs could not mount";
        }
        mounted_view_ = true;
    }
    void TearDown() override {
        if (mounted_view_) shell("fusermount -u " + at("view"));
        store_.reset();
    }

    // `text` in store/`name`, its attributes cached by the view, then
    // `added` appended beneath it: the view still tells the old size and
    // times. Each case has a name of its own, uncached.
    void write_behind_the_view(const std::string& name, const std::string& text,
                               const std::string& added) {
        write_file(at("store/" + name), text);
        struct stat st;
        ASSERT_EQ(::stat(at("view/" + name).c_str(), &st), 0);
        ASSERT_EQ(static_cast<std::size_t>(st.st_size), text.size());
        std::ofstream(at("store/" + name), std::ios::binary | std::ios::app) << added;
    }

    std::optional<tmpfs_mount> store_;
    bool mounted_view_ = false;
};

process_options appending_to(const std::string& path) {
    process_options options;
    options.output_file = path;
    options.append_output = true;
    return options;
}

struct view_case {
    const char* name;
    std::string file;  // its name in store/ and view/
    std::string input;
    std::string output;
};

// `genkwx f >> view/f` right after f changed once read its own markup until
// the disk was full. The guard sees through the cache where the build can
// ask past it; without that, the run stops at the size the input had when
// it was opened, appending the markup of the input once.
TEST_F(StaleView, AppendingToTheInputEnds) {
    const std::string text = long_text();
    const std::string added = "added {line}\n";
    const std::vector<view_case> cases = {
        {"the file appended to its view", "a", "store/a", "view/a"},
        {"the view appended to the file", "b", "view/b", "store/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_behind_the_view(c.file, text, added);
        if (HasFatalFailure()) return;
        const auto result = run({"--", c.input}, appending_to(at(c.output)));
        const std::string now = read_file(at("store/" + c.file));
        const std::string before = text + added;
        if (system_extras || result.exit_code == 1) {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err,
                      lines({banner, "Error: standard output is the input file " + c.input}));
            EXPECT_TRUE(same_bytes(now, before));
        } else {
            // Read through the stale view, the input ends where the view
            // said it did.
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.err, lines({banner}));
            EXPECT_TRUE(now == before + markup(before, false) ||
                        now == before + markup(text, false))
                << now.size() << " bytes after " << before.size();
        }
    }
}

// `genkwx --overwrite view/f f` right after a line was appended to f once
// replaced f with the markup of what the view still showed: the line was
// lost. Either way round, the output is the input.
TEST_F(StaleView, ReplacingTheInputIsRefused) {
    if (!system_extras) {
        GTEST_SKIP() << "built without the call that asks a FUSE file system past its cache";
    }
    const std::string text = "first {line}\n";
    const std::string added = "added line\n";
    const std::vector<view_case> cases = {
        {"the view onto the file", "a", "view/a", "store/a"},
        {"the file onto the view", "b", "store/b", "view/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_behind_the_view(c.file, text, added);
        if (HasFatalFailure()) return;
        const auto result = run({"--overwrite", c.input, c.output});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  lines({banner, "Error: output file is the input file " + c.input}));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(at("store/" + c.file)), text + added);
    }
}

class CopiedInput : public ToolTest {};

// A `cp -a` copy on another tmpfs has the original's size and modification
// time, and as the first file of a fresh tmpfs the same inode number: it is
// not the input, only its change time tells.
TEST_F(CopiedInput, CopyOnAnotherTmpfsIsNotTheInput) {
    if (const std::string why = mounting_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string text = "copied {text}\n";
    struct copy_case {
        const char* name;
        bool by_name;  // else appended to by standard output
        std::string expected;
    };
    const std::vector<copy_case> cases = {
        {"named as the output", true, markup(text, false)},
        {"appended to by standard output", false, text + markup(text, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tmpfs_mount one(at("one"), "size=1m");
        const tmpfs_mount two(at("two"), "size=1m");
        if (!one.mounted() || !two.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        write_file(at("one/in.txt"), text);
        // A change time of its own for the copy, however coarse the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(shell("cp -a " + at("one/in.txt") + " " + at("two/in.txt")));
        // What the copy shares with the original.
        struct stat original, copy;
        ASSERT_EQ(::stat(at("one/in.txt").c_str(), &original), 0);
        ASSERT_EQ(::stat(at("two/in.txt").c_str(), &copy), 0);
        ASSERT_EQ(copy.st_size, original.st_size);
        ASSERT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec);
        ASSERT_EQ(copy.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
        if (copy.st_ino != original.st_ino) {
            std::cout << "[ NOTE     ] the copy got another inode number here\n";
        }
        const auto result =
            c.by_name ? run({"--overwrite", "one/in.txt", "two/in.txt"})
                      : run({"--overwrite", "one/in.txt"}, appending_to(at("two/in.txt")));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, lines({banner}));
        EXPECT_EQ(read_file(at("two/in.txt")), c.expected);
        EXPECT_EQ(read_file(at("one/in.txt")), text);
    }
}

}  // namespace
}  // namespace genkwx::testing
