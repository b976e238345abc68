/*
 * Pins how full_path makes a name absolute: a relative name goes behind the current directory,
 * then dots and repeated separators are settled by text alone. Both separators are read on input;
 * the POSIX results use '/' and the Windows results use backslashes after the drive. An empty
 * result stands for failure, be it an empty name or a relative one with no current directory.
 */
#include <gtest/gtest.h>

#include <genkwx/paths.hpp>

#include <filesystem>
#include <string>

#include "tests/paths/working_folder.hpp"
#include "tests/support/scratch.hpp"

namespace {

using genkwx::full_path;
using genkwx::testing::scratch_folder;
using genkwx::testing::removed_working_folder;
using genkwx::testing::working_folder;

TEST(FullPath, EmptyGivesEmpty) {
    EXPECT_EQ(full_path(""), "");
}

#ifndef _WIN32

// Relative names resolve against a known current directory.
class FullPathInFolder : public ::testing::Test {
protected:
    scratch_folder scratch;
    working_folder here{scratch.path()};
    // Must stay the last member: it has to be read after `here` has moved the process into the
    // scratch folder.
    std::string cwd = genkwx::current_directory();
};

TEST_F(FullPathInFolder, ResolvesAndNormalisesByText) {
    struct {
        const char* path;
        std::string expected;
    } const cases[] = {
        {"a", cwd + "/a"},
        {"a/b/../c", cwd + "/a/c"},
        {"a\\b", cwd + "/a/b"},
        {"./a//b/", cwd + "/a/b/"},          // trailing separator kept
        {"a\\b\\", cwd + "/a/b/"},
        {"missing/..", cwd},                  // nothing is looked up on disk
        {"/x/./y/../z", "/x/z"},
        {"\\x\\y", "/x/y"},                   // a leading backslash is the root
        {"//x///y", "/x/y"},
        {"/../../x", "/x"},                   // ".." stops at the root
        {"/a/..", "/"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(full_path(c.path), c.expected);
    }
}

TEST_F(FullPathInFolder, ClimbsAboveTheCurrentDirectory) {
    // The parent comes without a trailing separator, and so must the result for "..".
    const std::string parent = std::filesystem::path(cwd).parent_path().string();
    EXPECT_EQ(full_path(".."), parent);
    EXPECT_EQ(full_path("../x"), parent + "/x");
}

TEST(FullPath, HasNoLengthLimit) {
    // The path has 602 bytes, and its names are longer than common file systems allow, which
    // doesn't matter as nothing is looked up.
    const std::string path = "/" + std::string(300, 'a') + "/" + std::string(300, 'b');
    EXPECT_EQ(full_path(path), path);
}

TEST(FullPath, RelativeNameWithoutCurrentDirectoryGivesEmpty) {
    const removed_working_folder nowhere;

    EXPECT_EQ(full_path("x"), "");
    EXPECT_EQ(full_path("/x/y"), "/x/y");  // needs no current directory
}

#else

TEST(FullPath, ResolvesDrivePaths) {
    // In the last case both ".." meet the drive root and are dropped there, so the drive stays in
    // front of "x".
    struct {
        const char* path;
        const char* expected;
    } const cases[] = {
        {"C:\\a\\b\\..\\c", "C:\\a\\c"},
        {"C:/a/./b", "C:\\a\\b"},
        {"C:\\a\\", "C:\\a\\"},
        {"C:\\..\\..\\x", "C:\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(full_path(c.path), c.expected);
    }
}

#endif

}  // namespace
