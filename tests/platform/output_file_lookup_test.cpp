// What the output file opens is what its lookup found: a name that leads
// elsewhere by then is refused untouched (and the caller told to look
// again); an existing name is opened as `>` would open it, so that the
// kernel's refusals apply; a symbolic link's target is replaced whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output_file.hpp"
#include "platform/posix/system_calls.hpp"
#include "tests/platform/fault_seam.hpp"
#include "tests/platform/output_file_fixture.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;
using platform::posix::calls;

// Done once, just before the first open of the output's name, through
// the seam: the gap between lookup and open made wide.
std::function<void()> before_open;
std::string hooked_name;

int open_after_hook(int at, const char* name, int flags, mode_t mode) {
    if (before_open && hooked_name == name) {
        const std::function<void()> hook = std::move(before_open);
        before_open = nullptr;
        hook();
    }
    return platform::posix::system_defaults().openat(at, name, flags, mode);
}

struct swap_case {
    const char* label;
    std::function<void(const std::string& out, const std::string& folder)> before_lookup;
    std::function<void(const std::string& out, const std::string& folder)> before_open;
    std::string listed_after;  // the folder's names afterwards
};

void make_fifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

TEST(OutputFileLookup, NameThatLedElsewhereAtOpenIsRefusedUntouched) {
    const swap_case cases[] = {
        // The direct way: nothing it did not find is truncated.
        {"FIFO swapped for a regular file",
         [](const std::string& out, const std::string&) { make_fifo(out); },
         [](const std::string& out, const std::string& folder) {
             fs::rename(folder + "/victim", out);
         },
         "input\nout\n"},
        {"link to /dev/null swapped for a link to the input",
         [](const std::string& out, const std::string&) { fs::create_symlink("/dev/null", out); },
         [](const std::string& out, const std::string& folder) {
             fs::remove(out);
             fs::create_symlink(folder + "/input", out);
         },
         "input\nout\nvictim\n"},
        {"FIFO gone",
         [](const std::string& out, const std::string&) { make_fifo(out); },
         [](const std::string& out, const std::string&) { fs::remove(out); },
         "input\nvictim\n"},
        {"link to a FIFO that is gone: nothing made at its target",
         [](const std::string& out, const std::string& folder) {
             make_fifo(folder + "/pipe");
             fs::create_symlink("pipe", out);
         },
         [](const std::string&, const std::string& folder) { fs::remove(folder + "/pipe"); },
         "input\nout\nvictim\n"},
        // An existing regular file.
        {"file replaced by another",
         [](const std::string& out, const std::string&) { write_file(out, "old"); },
         [](const std::string& out, const std::string& folder) {
             fs::rename(folder + "/victim", out);
         },
         "input\nout\n"},
        {"file gone",
         [](const std::string& out, const std::string&) { write_file(out, "old"); },
         [](const std::string& out, const std::string&) { fs::remove(out); },
         "input\nvictim\n"},
        {"file swapped for a link to the input",
         [](const std::string& out, const std::string&) { write_file(out, "old"); },
         [](const std::string& out, const std::string& folder) {
             fs::remove(out);
             fs::create_symlink(folder + "/input", out);
         },
         "input\nout\nvictim\n"},
    };
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.label);
        const scratch_folder scratch;
        const std::string out = scratch / "out";
        write_file(scratch / "input", "the input");
        write_file(scratch / "victim", "another file");
        c.before_lookup(out, scratch.path());
        platform::output_file file;
        ASSERT_FALSE(file.find(out));
        ASSERT_TRUE(file.exists());
        std::error_code opened;
        {
            seam calls_;
            calls.openat = open_after_hook;
            hooked_name = "out";
            before_open = [&] { c.before_open(out, scratch.path()); };
            opened = file.open(true);
        }
        EXPECT_TRUE(opened);
        EXPECT_TRUE(file.replaced());
        EXPECT_EQ(file.handle(), platform::no_file);
        file.abandon();
        EXPECT_EQ(read_file(scratch / "input"), "the input");
        const std::string victim = fs::exists(scratch / "victim") ? scratch / "victim" : out;
        EXPECT_EQ(read_file(victim), "another file");
        EXPECT_EQ(list_folder(scratch.path()), c.listed_after);
    }
}

// The kernel refuses `>` on another user's file in a shared folder
// (fs.protected_regular, fs.protected_fifos); modelled here by a seam that
// refuses every open that may create a name that exists. Whatever way the
// file would take, the run is refused before anything changed.
TEST(OutputFileLookup, ExistingOutputIsOpenedAsTheShellWould) {
    struct protected_case {
        const char* label;
        std::function<void(const std::string& out, const std::string& folder)> make;
    };
    const protected_case cases[] = {
        {"file", [](const std::string& out, const std::string&) { write_file(out, "theirs"); }},
        {"hard-linked file",
         [](const std::string& out, const std::string& folder) {
             write_file(out, "theirs");
             fs::create_hard_link(out, folder + "/twin");
         }},
        {"FIFO", [](const std::string& out, const std::string&) { make_fifo(out); }},
    };
    for (const protected_case& c : cases) {
        SCOPED_TRACE(c.label);
        const scratch_folder scratch;
        const std::string out = scratch / "out";
        c.make(out, scratch.path());
        const std::string before = list_folder(scratch.path());
        std::error_code opened;
        {
            seam calls_;
            calls.openat = [](int at, const char* name, int flags, mode_t mode) {
                struct stat st{};
                if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0 &&
                    ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    errno = EACCES;
                    return -1;
                }
                return platform::posix::system_defaults().openat(at, name, flags, mode);
            };
            platform::output_file file;
            ASSERT_FALSE(file.find(out));
            opened = file.open(true);
        }
        EXPECT_EQ(opened, std::errc::permission_denied);
        EXPECT_EQ(list_folder(scratch.path()), before);
        if (fs::is_regular_file(out)) {
            EXPECT_EQ(read_file(out), "theirs");
        }
    }
}

// The same with the kernel itself, where it protects: root, a sticky
// world-writable folder, another user's file, or another user's link (to a
// file of root's own, which the kernel will not let root follow there).
TEST(OutputFileLookup, RootIsRefusedAnotherUsersFileInAStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct sticky_case {
        const char* label;
        bool link;
        const char* setting;  // what lets root through where it is 0
    };
    const sticky_case cases[] = {
        {"another user's file", false, "fs.protected_regular"},
        {"another user's link", true, "fs.protected_symlinks"},
    };
    std::string skipped;
    for (const sticky_case& c : cases) {
        SCOPED_TRACE(c.label);
        const scratch_folder scratch;
        const std::string shared = scratch / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::string out = shared + "/report.kwx";
        const std::string target = c.link ? scratch / "root's" : out;
        write_file(target, "theirs");
        if (c.link) {
            ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
            ASSERT_EQ(::lchown(out.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
        }
        const int probe = ::open(out.c_str(), O_WRONLY | O_CREAT, 0666);
        if (probe >= 0) {
            ::close(probe);
            skipped += std::string(skipped.empty() ? "" : "; ") + c.label +
                       ": the kernel lets root open it as > would (" + c.setting + " is 0)";
            continue;
        }
        ASSERT_EQ(errno, EACCES);
        platform::kept_file kept;
        EXPECT_EQ(write_output(out, true, "root's markup", kept), std::errc::permission_denied);
        EXPECT_EQ(read_file(target), "theirs");
        EXPECT_EQ(list_folder(shared), "report.kwx\n");
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A link's target replaced whole by a rename beside it, as the file named
// directly would be: a reader sees the old bytes or the new, never a mix.
// Across file systems too, where the other one is at hand (/dev/shm).
TEST(OutputFileLookup, LinkTargetIsReplacedWhole) {
    if (!build_sees_attributes()) GTEST_SKIP() << "this build rewrites every file in place";
    const scratch_folder scratch;
    std::string elsewhere;
    struct stat here{}, shm{};
    if (::stat(scratch.path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0) {
        char made[] = "/dev/shm/genkwx-link-XXXXXX";
        if (::mkdtemp(made) != nullptr) elsewhere = made;
    }
    struct link_case {
        const char* label;
        std::string target;  // the file, made with "old"
        std::string link;    // what the name links to
        std::string chained;  // a second link the first leads through; empty: none
    };
    std::vector<link_case> cases = {
        {"beside", scratch / "a/target", "target", ""},
        {"another folder, relative", scratch / "b/target", "../b/target", ""},
        {"another folder, absolute", scratch / "b/target", scratch / "b/target", ""},
        {"a chain of two", scratch / "c/target", "../b/hop", "../c/target"},
    };
    if (!elsewhere.empty()) {
        cases.push_back({"another file system", elsewhere + "/target", elsewhere + "/target", ""});
    }
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* folder : {"a", "b", "c"}) fs::create_directories(scratch / folder);
        write_file(c.target, "old");
        fs::create_symlink(c.link, scratch / "a/out");
        if (!c.chained.empty()) fs::create_symlink(c.chained, scratch / "b/hop");
        const std::uint64_t before = identity_of(c.target);
        platform::kept_file kept;
        {
            platform::output_file file;
            ASSERT_FALSE(file.find(scratch / "a/out"));
            ASSERT_FALSE(file.open(true));
            EXPECT_TRUE(file.is_link());
            ASSERT_FALSE(platform::write_all(file.handle(), "new", 3));
            ASSERT_FALSE(file.publish());
            ASSERT_FALSE(file.commit());
        }
        EXPECT_EQ(read_file(c.target), "new");
        EXPECT_NE(identity_of(c.target), before) << "rewritten in place";
        EXPECT_TRUE(fs::is_symlink(scratch / "a/out"));
        EXPECT_EQ(fs::read_symlink(scratch / "a/out").string(), c.link);
        // Nothing left beside the link or the target.
        const std::string target_folder = fs::path(c.target).parent_path().string();
        const bool beside = target_folder == scratch / "a";
        EXPECT_EQ(list_folder(scratch / "a"), beside ? "out\ntarget\n" : "out\n");
        if (target_folder != scratch / "a") {
            EXPECT_EQ(list_folder(target_folder), "target\n");
        }
        for (const char* folder : {"a", "b", "c"}) fs::remove_all(scratch / folder);
        if (!elsewhere.empty()) fs::remove(elsewhere + "/target");
    }
    if (!elsewhere.empty()) fs::remove_all(elsewhere);
}

// The phases of one pending output in a folder opened once: after commit(),
// abandon() takes a new output back and puts a replaced file's old file
// back at its name; finish() keeps the markup and leaves nothing beside it.
TEST(PendingOutput, AbandonAfterCommitPutsTheOldContentBack) {
    if (!build_sees_attributes()) GTEST_SKIP() << "this build rewrites every file in place";
    struct phase_case {
        const char* label;
        bool existed;
        bool finished;
        std::string expected;  // the name's content afterwards; empty: no file
        bool same_identity;    // the file at the name is the one there before
    };
    const phase_case cases[] = {
        {"new, abandoned", false, false, "", false},
        {"new, finished", false, true, "markup", false},
        {"replaced, abandoned", true, false, "old", true},
        {"replaced, finished", true, true, "markup", false},
    };
    for (const phase_case& c : cases) {
        SCOPED_TRACE(c.label);
        const scratch_folder scratch;
        if (c.existed) write_file(scratch / "out", "old");
        const std::uint64_t before = c.existed ? identity_of(scratch / "out") : 0;
        platform::output_folder folder;
        ASSERT_FALSE(platform::output_folder::open(scratch.path() + "/", folder));
        platform::pending_output output;
        ASSERT_FALSE(output.find(folder, "out"));
        ASSERT_FALSE(output.open(true));
        ASSERT_FALSE(platform::write_all(output.handle(), "markup", 6));
        ASSERT_FALSE(output.publish());
        ASSERT_FALSE(output.commit());
        EXPECT_EQ(read_file(scratch / "out"), "markup");
        if (c.finished) {
            output.finish();
        } else {
            output.abandon();
        }
        EXPECT_TRUE(output.kept().left_behind.empty());
        if (c.expected.empty()) {
            EXPECT_FALSE(fs::exists(scratch / "out"));
            EXPECT_EQ(list_folder(scratch.path()), "");
        } else {
            EXPECT_EQ(read_file(scratch / "out"), c.expected);
            EXPECT_EQ(list_folder(scratch.path()), "out\n");
            if (c.existed) {
                EXPECT_EQ(identity_of(scratch / "out") == before, c.same_identity);
            }
        }
    }
}

// A new output whose name something took after the lookup (another run
// with --overwrite): with leave to replace, that is replaced as a file the
// lookup found would have been; without it, or where it cannot be written,
// it is left as it is, and so is everything else.
TEST(PendingOutput, NameTakenAfterTheLookup) {
    struct taken_case {
        const char* label;
        bool replace;
        std::function<void(const std::string& folder)> take;
        bool fails;
        std::string listed_after;
        const char* markup_in;  // the name holding the markup; nullptr: none
    };
    const auto file = [](const std::string& folder) { write_file(folder + "/out", "theirs"); };
    const std::vector<taken_case> cases = {
        {"a file, with leave", true, file, false, "out\n", "out"},
        {"a file, without leave", false, file, true, "out\n", nullptr},
        {"a link to a file beside, with leave", true,
         [](const std::string& folder) {
             write_file(folder + "/target", "theirs");
             ASSERT_EQ(::symlink("target", (folder + "/out").c_str()), 0);
         },
         false, "out\ntarget\n", "target"},
        {"a folder, with leave", true,
         [](const std::string& folder) { ASSERT_EQ(::mkdir((folder + "/out").c_str(), 0700), 0); },
         true, "out\n", nullptr},
    };
    for (const unsigned refused : {0u, all_extras}) {
        for (const taken_case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (refused != 0 ? ", extras refused" : ""));
            const scratch_folder scratch;
            seam calls_;
            plan.refused = refused;
            platform::output_folder folder;
            ASSERT_FALSE(platform::output_folder::open(scratch.path() + "/", folder));
            platform::pending_output output;
            ASSERT_FALSE(output.find(folder, "out"));
            ASSERT_FALSE(output.exists());
            ASSERT_FALSE(output.open(c.replace));
            ASSERT_FALSE(platform::write_all(output.handle(), "markup", 6));
            c.take(scratch.path());
            const std::error_code published = output.publish();
            EXPECT_EQ(static_cast<bool>(published), c.fails) << published.message();
            if (!published) {
                ASSERT_FALSE(output.commit());
                output.finish();
            }
            EXPECT_EQ(list_folder(scratch.path()), c.listed_after);
            if (c.markup_in != nullptr) {
                EXPECT_EQ(read_file(scratch / c.markup_in), "markup");
            } else if (fs::is_regular_file(scratch / "out")) {
                EXPECT_EQ(read_file(scratch / "out"), "theirs");
            }
        }
    }
}

// Many pending outputs from one folder, each on a thread of its own.
TEST(PendingOutput, ManyOutputsOfOneFolderOnThreads) {
    const scratch_folder scratch;
    platform::output_folder folder;
    ASSERT_FALSE(platform::output_folder::open(scratch.path() + "/", folder));
    constexpr std::size_t count = 16;
    for (std::size_t i = 0; i < count; i += 2) {
        write_file(scratch / ("out" + std::to_string(i)), "old");
    }
    std::vector<std::thread> threads;
    std::vector<std::error_code> results(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&folder, &results, i] {
            platform::pending_output output;
            const std::string markup = "markup " + std::to_string(i);
            std::error_code& error = results[i];
            if ((error = output.find(folder, "out" + std::to_string(i)))) return;
            if ((error = output.open(true))) return;
            if ((error = platform::write_all(output.handle(), markup.data(), markup.size()))) return;
            if ((error = output.publish())) return;
            if ((error = output.commit())) return;
            output.finish();
        });
    }
    for (std::thread& t : threads) t.join();
    std::string expected;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(results[i]) << results[i].message();
        EXPECT_EQ(read_file(scratch / ("out" + std::to_string(i))), "markup " + std::to_string(i));
        names.push_back("out" + std::to_string(i));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) expected += name + "\n";
    EXPECT_EQ(list_folder(scratch.path()), expected);
}

// An output expected new is not looked up, so whatever takes its name before
// it is published must be refused by the publishing itself, and left as it
// was, with no temporary beside it.
TEST(PendingOutput, ExpectedNewRefusesWhatTookTheNameMeanwhile) {
    struct taken_case {
        const char* label;
        std::function<void(const std::string& out)> take;  // empty: nothing does
        std::string listed_after;
    };
    const std::vector<taken_case> cases = {
        {"nothing", nullptr, "out\n"},
        {"a file", [](const std::string& out) { write_file(out, "theirs"); }, "out\n"},
        {"a dangling link",
         [](const std::string& out) { ASSERT_EQ(::symlink("gone", out.c_str()), 0); }, "out\n"},
        {"a link to a file",
         [](const std::string& out) {
             write_file(out + "-target", "theirs");
             ASSERT_EQ(::symlink("out-target", out.c_str()), 0);
         },
         "out\nout-target\n"},
        {"a folder", [](const std::string& out) { fs::create_directory(out); }, "out\n"},
    };
    for (const taken_case& c : cases) {
        SCOPED_TRACE(c.label);
        const scratch_folder scratch;
        const std::string out = scratch / "out";
        platform::output_folder folder;
        ASSERT_FALSE(platform::output_folder::open(scratch.path() + "/", folder));
        platform::pending_output output;
        output.expect_new(folder, "out");
        EXPECT_FALSE(output.exists());
        ASSERT_FALSE(output.open(false));
        const std::string markup = "markup";
        ASSERT_FALSE(platform::write_all(output.handle(), markup.data(), markup.size()));
        if (c.take) c.take(out);
        const std::error_code published = output.publish();
        if (c.take) {
            EXPECT_EQ(published, std::errc::file_exists);
            output.abandon();
            if (fs::is_regular_file(out)) {
                EXPECT_EQ(read_file(out), "theirs");
            }
        } else {
            ASSERT_FALSE(published) << published.message();
            ASSERT_FALSE(output.commit());
            output.finish();
            EXPECT_EQ(read_file(out), markup);
        }
        EXPECT_EQ(list_folder(scratch.path()), c.listed_after);
    }
}

// A name no folder can hold is refused at the lookup, before any input.
TEST(OutputFileLookup, NameTooLongIsRefusedAtTheLookup) {
    const scratch_folder scratch;
    platform::output_file file;
    EXPECT_EQ(file.find(scratch / std::string(256, 'n')), std::errc::filename_too_long);
    EXPECT_EQ(list_folder(scratch.path()), "");
}

}  // namespace
}  // namespace genkwx::testing
