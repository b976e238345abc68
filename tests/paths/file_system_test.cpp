/*
 * Runs the library's folder, file and special-folder calls against the real disk and the real
 * process state, and checks the outcome mostly through std::filesystem and the scratch helpers.
 * Tests on relative names first enter a fresh scratch folder through working_folder, so what they
 * create lands there and the former directory comes back afterwards. The current directory and the
 * environment belong to the whole process, so the guards that change them must nest and unwind in
 * reverse order. Sections under _WIN32 hold what differs between the two builds, such as where
 * user data lives.
 */
#include <gtest/gtest.h>

#include <genkwx/paths.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/paths/working_folder.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using genkwx::testing::file_exists;
using genkwx::testing::list_folder;
using genkwx::testing::scratch_folder;
using genkwx::testing::removed_working_folder;
using genkwx::testing::working_folder;
using genkwx::testing::write_file;

// The error_code overload turns a failed lookup into false, so a missing folder fails one
// expectation instead of ending the test with an exception.
bool is_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test has to come first: with a text of 3 bytes and a tail of 10, the subtraction
    // would wrap around to a huge position and compare would throw std::out_of_range.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every folder below `root`, relative and with '/', one per line, sorted.
std::string folder_tree(const std::string& root) {
    std::vector<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Plain files are left out, so a listing says nothing about them; generic_string gives the
        // '/' form on both platforms.
        if (entry.is_directory()) folders.push_back(fs::relative(entry.path(), root).generic_string());
    }
    // The iterator visits entries in no specified order, so without the sort the comparison with a
    // fixed text could fail from run to run.
    std::sort(folders.begin(), folders.end());
    std::string listing;
    for (const auto& folder : folders) listing += folder + "\n";
    return listing;
}

// Tests that work on relative names do so inside a fresh current directory.
class InScratchFolder : public ::testing::Test {
protected:
    scratch_folder scratch;
    // Declared after scratch because its initializer needs the scratch path. Destruction runs the
    // other way round, so the process has left the folder before scratch is destroyed.
    working_folder here{scratch.path()};
};

using MakeDirectory = InScratchFolder;

TEST_F(MakeDirectory, CreatesOnlyANewFolderWhoseParentExists) {
    // Success is 0 and failure is -1 here, the opposite sense to remove_file, where 0 means
    // nothing was deleted.
    EXPECT_EQ(genkwx::make_directory("new"), 0);
    EXPECT_TRUE(is_directory("new"));

    EXPECT_EQ(genkwx::make_directory("new"), -1);  // exists already
    EXPECT_EQ(genkwx::make_directory("missing/child"), -1);
    // The failed call must not leave the parent behind; making parents is left to
    // make_directory_chain.
    EXPECT_FALSE(file_exists("missing"));

    write_file("file", "x");
    // A plain file of that name blocks the folder just as an existing folder does.
    EXPECT_EQ(genkwx::make_directory("file"), -1);
    EXPECT_EQ(genkwx::make_directory(""), -1);
}

TEST_F(MakeDirectory, ReadsBackslashesAsSeparators) {
    EXPECT_EQ(genkwx::make_directory("outer"), 0);
    EXPECT_EQ(genkwx::make_directory("outer\\inner"), 0);
    EXPECT_TRUE(is_directory("outer/inner"));
    // On POSIX a backslash is an ordinary byte in a name, so the listing also proves that no
    // single folder called "outer\inner" appeared next to "outer".
    EXPECT_EQ(list_folder(scratch.path()), "outer\n");
}

TEST_F(MakeDirectory, TakesAbsolutePaths) {
    EXPECT_EQ(genkwx::make_directory(scratch / "abs"), 0);
    EXPECT_TRUE(is_directory(scratch / "abs"));
}

TEST(MakeDirectoryChain, CreatesEveryFolderAlongThePath) {
    // Each prefix of the path is made in turn. For "./a/../b" that means "a" exists by the time
    // "a/.." is looked up, so the last step can create "b" and both folders remain in the tree.
    struct {
        const char* path;
        const char* existing;  // a folder there beforehand, or null
        const char* tree;      // every folder afterwards
    } const cases[] = {
        {"a/b/c", nullptr, "a\na/b\na/b/c\n"},
        {"a\\b\\c", nullptr, "a\na/b\na/b/c\n"},
        {"a/b\\c", nullptr, "a\na/b\na/b/c\n"},
        {"a\\b\\", nullptr, "a\na/b\n"},       // trailing separator: tried twice
        {"a\\\\b", nullptr, "a\na/b\n"},       // a doubled separator adds nothing
        {"./a/../b", nullptr, "a\nb\n"},       // names go to the file system as written
        {"x", nullptr, "x\n"},
        {"a/b/c", "a/b", "a\na/b\na/b/c\n"},   // existing folders are passed over
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A folder of its own for each case keeps the tree free of what earlier cases made. The
        // two guards end with each pass, the working folder first.
        scratch_folder scratch;
        working_folder here(scratch.path());
        // The path is relative, so this must follow the change of directory, or the folder would
        // be made outside the scratch folder.
        if (c.existing != nullptr) fs::create_directories(c.existing);
        // The result is 0 even for an empty path or a folder that was there already, so the tree
        // below carries the real check.
        EXPECT_EQ(genkwx::make_directory_chain(c.path), 0);
        EXPECT_EQ(folder_tree(scratch.path()), c.tree);
    }
}

TEST_F(InScratchFolder, MakeDirectoryChainTakesAbsolutePaths) {
    // The leading folders of the scratch path exist and fail quietly.
    EXPECT_EQ(genkwx::make_directory_chain(scratch.path() + "/deep/er/est"), 0);
    EXPECT_TRUE(is_directory(scratch / "deep/er/est"));
}

TEST_F(InScratchFolder, MakeDirectoryChainGoesOnPastFailures) {
    write_file("blocker", "x");
    // Nothing can be created below a plain file, so each step fails here, yet the call still
    // reports 0. Callers can't learn of a failure from the result.
    EXPECT_EQ(genkwx::make_directory_chain("blocker/a/b"), 0);
    // The name "blocker" below "ok" is free, so it becomes a folder; ".." then leads back to "ok",
    // where "c" is made.
    EXPECT_EQ(genkwx::make_directory_chain("ok/blocker/../c"), 0);
    EXPECT_EQ(folder_tree(scratch.path()), "ok\nok/blocker\nok/c\n");
}

using RemoveFile = InScratchFolder;

TEST_F(RemoveFile, DeletesOnlyAFileThatExists) {
    write_file("doomed.txt", "x");
    // Success is any nonzero value, so the test doesn't pin a particular one.
    EXPECT_NE(genkwx::remove_file("doomed.txt"), 0);
    EXPECT_FALSE(file_exists("doomed.txt"));

    EXPECT_EQ(genkwx::remove_file("doomed.txt"), 0);
    EXPECT_EQ(genkwx::remove_file("no/such/file"), 0);
    EXPECT_EQ(genkwx::remove_file(""), 0);
    // A null pointer is accepted and counts as nothing to delete, like the empty name above.
    EXPECT_EQ(genkwx::remove_file(nullptr), 0);
}

TEST_F(RemoveFile, LeavesFolders) {
    fs::create_directory("folder");
    // std::filesystem::remove would delete an empty folder like this one, so remove_file must tell
    // files from folders.
    EXPECT_EQ(genkwx::remove_file("folder"), 0);
    EXPECT_TRUE(is_directory("folder"));
}

TEST_F(RemoveFile, ReadsBackslashesAsSeparators) {
    fs::create_directory("sub");
    write_file("sub/f.txt", "x");
    // The file was written with '/', so the backslash form finds it only if the separator is
    // converted before the name reaches the system.
    EXPECT_NE(genkwx::remove_file("sub\\f.txt"), 0);
    EXPECT_FALSE(file_exists("sub/f.txt"));

    write_file(scratch / "abs.txt", "x");
    EXPECT_NE(genkwx::remove_file((scratch / "abs.txt").c_str()), 0);
    EXPECT_FALSE(file_exists(scratch / "abs.txt"));
}

TEST(ModuleFileName, NamesThisTestProgram) {
    const std::string name = genkwx::module_file_name();
#ifdef _WIN32
    EXPECT_TRUE(ends_with(name, "\\paths_tests.exe")) << name;
    // ASSERT rather than EXPECT: it leaves the test at once, so a short name is never indexed
    // below.
    ASSERT_GE(name.size(), 3u);
    EXPECT_EQ(name[1], ':');
#else
    EXPECT_TRUE(ends_with(name, "/paths_tests")) << name;
#endif
    EXPECT_EQ(genkwx::full_path(name), name);  // absolute already
    EXPECT_TRUE(file_exists(name));
}

TEST_F(InScratchFolder, CurrentDirectoryFollowsTheProcess) {
    // Compared with the system's own answer rather than with the scratch path, which may be
    // spelled through a symbolic link that the system resolves.
    EXPECT_EQ(genkwx::current_directory(), fs::current_path().string());
    fs::create_directory("sub");
    // This guard nests inside the fixture's: it goes back to the scratch folder first, and the
    // fixture then goes back to where the process started.
    working_folder sub("sub");
    EXPECT_EQ(genkwx::current_directory(), fs::current_path().string());
    EXPECT_TRUE(ends_with(genkwx::current_directory(), "sub"));
}

#ifndef _WIN32

TEST_F(InScratchFolder, CurrentDirectoryLongerThan260IsWhole) {
    // Three names of 100 bytes and two separators make 302 bytes before the scratch path is added,
    // which is past 260, while each name stays below the usual limit of 255 for one name.
    const std::string name(100, 'd');
    const std::string deep = name + "/" + name + "/" + name;
    fs::create_directories(deep);
    working_folder inside(deep);
    const std::string cwd = genkwx::current_directory();
    EXPECT_GT(cwd.size(), 300u);
    EXPECT_EQ(cwd, fs::current_path().string());
}

TEST(CurrentDirectory, RemovedDirectoryGivesEmpty) {
    // POSIX lets a folder be removed while it is current; after that the system can't name it, and
    // the call reports this as an empty text instead of throwing.
    const removed_working_folder nowhere;
    EXPECT_EQ(genkwx::current_directory(), "");
}

#endif

TEST(SpecialFolder, ExecutableFolderForKindsZeroAndTwo) {
    const std::string module = genkwx::module_file_name();
    const std::string folder = genkwx::special_folder(0);
    EXPECT_EQ(folder, genkwx::directory_part(module));
    EXPECT_EQ(genkwx::special_folder(2), folder);
    // back() on an empty string is undefined, and this EXPECT doesn't stop the test, so the lines
    // below rely on the folder having a name.
    EXPECT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '\\');
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(fs::path(folder), fs::path(module).parent_path());
}

TEST(SpecialFolder, OtherKindsAreEmpty) {
    // The values just outside 0 to 2 and both ends of int must all give an empty text, so an
    // unknown kind is answered quietly.
    for (const int kind : {3, -1, 100, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(genkwx::special_folder(kind), "");
    }
}

#ifndef _WIN32

// Sets or unsets an environment variable for its lifetime.
class environment_setting {
public:
    environment_setting(const char* name, const char* value) : name_(name) {
        // The text is copied at once because a later setenv or unsetenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~environment_setting() {
        // An empty optional means the variable was not set at all, which is kept apart from one
        // set to an empty text, so each is restored as it was.
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    environment_setting(const environment_setting&) = delete;
    environment_setting& operator=(const environment_setting&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals passed
    // below do.
    const char* name_;
    std::optional<std::string> previous_;
};

// The results use backslashes even on POSIX, and a trailing separator is not doubled: "/srv/data/"
// gives the same folder as "/srv/data", and "/" alone adds nothing before "\KWXCommon".
TEST(SpecialFolder, UserDataFolderJoinedWithKWXCommon) {
    struct {
        const char* xdg_data_home;
        const char* home;
        const char* expected;
    } const cases[] = {
        {"/srv/data", "/home/tester", "\\srv\\data\\KWXCommon"},
        {"/srv/data/", "/home/tester", "\\srv\\data\\KWXCommon"},
        {"/", "/home/tester", "\\KWXCommon"},
        // The XDG rules ignore an unset, empty or relative setting.
        {nullptr, "/home/tester", "\\home\\tester\\.local\\share\\KWXCommon"},
        {"", "/home/tester", "\\home\\tester\\.local\\share\\KWXCommon"},
        {"relative/data", "/home/tester/", "\\home\\tester\\.local\\share\\KWXCommon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg_data_home == nullptr ? "(unset)" : c.xdg_data_home);
        // Both variables are set in each case, so the result doesn't depend on the environment the
        // tests are started in.
        environment_setting xdg("XDG_DATA_HOME", c.xdg_data_home);
        environment_setting home("HOME", c.home);
        EXPECT_EQ(genkwx::special_folder(1), c.expected);
    }
}

#else

TEST(SpecialFolder, ApplicationDataFolderJoinedWithKWXCommon) {
    // The folder differs by machine and user, so only its tail can be fixed; the length check
    // shows that something stands before that tail.
    const std::string folder = genkwx::special_folder(1);
    EXPECT_TRUE(ends_with(folder, "\\KWXCommon")) << folder;
    EXPECT_GT(folder.size(), std::string("\\KWXCommon").size());
}

#endif

}  // namespace
