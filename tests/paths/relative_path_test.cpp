/*
 * Covers splitting a path into drive, root, network flag and names, and finding the relative path
 * from one folder to another. The expected relative paths follow one rule: leading names shared by
 * both are dropped, each name left in `from` becomes "..\", and the rest of `to` follows.
 * relative_path returns 0 or 1, rewrites both arguments to their full paths and extends its output
 * only on success. Most of its cases go through check_relative_paths, which tests all of this
 * together.
 */
#include <gtest/gtest.h>

#include <genkwx/paths.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/paths/working_folder.hpp"
#include "tests/support/scratch.hpp"

namespace {

using genkwx::path_parts;
using genkwx::testing::scratch_folder;
using genkwx::testing::removed_working_folder;
using genkwx::testing::working_folder;
using names = std::vector<std::string>;

TEST(DecomposePath, SplitsDriveRootNetworkAndNames) {
    // Two leading separators of either kind mark a network path, and further ones add no empty
    // name. A drive always sets `rooted`, so "X:name" and "X:\name" give the same record and the
    // drive-relative meaning can't be recovered from it.
    struct {
        const char* path;
        char drive;
        bool rooted;
        bool network;
        names components;
    } const cases[] = {
        {"", '\0', false, false, {}},
        {"\\", '\0', true, false, {}},
        {"/", '\0', true, false, {}},
        {"name", '\0', false, false, {"name"}},
        {"C:\\a\\b", 'C', true, false, {"a", "b"}},
        {"c:/a//b/", 'c', true, false, {"a", "b"}},  // the letter as written
        {"C:", 'C', true, false, {}},
        {"C:\\", 'C', true, false, {}},
        {"1:\\x", '1', true, false, {"x"}},          // any byte before the colon
        // The drive-relative form keeps its first name whole.
        {"X:name", 'X', true, false, {"name"}},
        {"X:name\\sub", 'X', true, false, {"name", "sub"}},
        {"\\\\server\\share\\x", '\0', true, true, {"server", "share", "x"}},
        {"//server/share", '\0', true, true, {"server", "share"}},
        {"\\/server", '\0', true, true, {"server"}},
        {"/\\server", '\0', true, true, {"server"}},
        {"\\\\", '\0', true, true, {}},
        {"\\\\\\name", '\0', true, true, {"name"}},
        {"\\a", '\0', true, false, {"a"}},
        {"/a/b/", '\0', true, false, {"a", "b"}},
        {"a\\b", '\0', false, false, {"a", "b"}},
        {"a//b", '\0', false, false, {"a", "b"}},
        {"x:\\.\\..\\y", 'x', true, false, {".", "..", "y"}},  // nothing resolved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh record for each case, so nothing left by an earlier path can hide a field that
        // isn't set; reuse has its own test below.
        path_parts parts;
        EXPECT_EQ(genkwx::decompose_path(c.path, parts), 0);
        EXPECT_EQ(parts.drive, c.drive);
        EXPECT_EQ(parts.rooted, c.rooted);
        EXPECT_EQ(parts.network, c.network);
        EXPECT_EQ(parts.components, c.components);
    }
}

TEST(DecomposePath, RefilledRecordKeepsNothingOfBefore) {
    path_parts parts;
    // The first path sets the network flag and three names, so the second must clear the flag and
    // replace the names: one name has to remain, not four.
    genkwx::decompose_path("\\\\server\\share\\x", parts);
    genkwx::decompose_path("C:\\a", parts);
    EXPECT_EQ(parts.drive, 'C');
    EXPECT_FALSE(parts.network);
    EXPECT_EQ(parts.components, names{"a"});

    // An empty path also has to reset `rooted`, which both earlier paths had set.
    genkwx::decompose_path("", parts);
    EXPECT_EQ(parts.drive, '\0');
    EXPECT_FALSE(parts.rooted);
    EXPECT_FALSE(parts.network);
    EXPECT_TRUE(parts.components.empty());
}

struct relative_case {
    std::string from;
    std::string to;
    int result;
    std::string relative;  // appended to `out` on success
};

// Runs each case with text already in `out`, which must survive: followed
// by the relative path on success, untouched on failure. `from` and `to` hold
// their full paths afterwards either way.
void check_relative_paths(const std::vector<relative_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        // The call writes the full paths back into both arguments, so it works on copies, and
        // c.from and c.to stay available for the checks below.
        std::string from = c.from;
        std::string to = c.to;
        // Starting with text in `out` tells appending from assigning, which an empty string could
        // not.
        std::string out = "before|";
        EXPECT_EQ(genkwx::relative_path(from, to, out), c.result);
        EXPECT_EQ(out, c.result == 0 ? "before|" + c.relative : "before|");
        // This holds on failure too: an argument without a full path, such as "", ends up empty,
        // just as full_path returns it.
        EXPECT_EQ(from, genkwx::full_path(c.from));
        EXPECT_EQ(to, genkwx::full_path(c.to));
    }
}

#ifndef _WIN32

TEST(RelativePath, BetweenAbsolutePaths) {
    // From "/a/b" to "/a/c/d" the shared "a" drops out, "b" costs one "..\" and "c\d" follows.
    // "/ab" and "/abc" share no whole name, so the path climbs once before going down. `from` is
    // taken as a folder, so its last name counts as a level.
    check_relative_paths({
        {"/a", "/a/b/c", 0, "b\\c"},
        {"/a/b/c", "/a", 0, "..\\..\\"},  // a pure climb ends with a backslash
        {"/a/b", "/a/c/d", 0, "..\\c\\d"},
        {"/", "/x/y", 0, "x\\y"},
        {"/x/y", "/", 0, "..\\..\\"},
        {"/a/b", "/a/b", 0, ""},
        {"/", "/", 0, ""},
        {"/Dir/a", "/dir/b", 0, "..\\..\\dir\\b"},  // case counts
        {"/ab", "/abc", 0, "..\\abc"},               // names, not prefixes of text
        {"\\a\\b", "/a/c", 0, "..\\c"},
        {"/a/./b/../c/", "/a/c//d", 0, "d"},          // compared in full-path form
    });
}

class RelativePathInFolder : public ::testing::Test {
protected:
    scratch_folder scratch;
    // The order matters as in any such fixture: the scratch folder must exist before the process
    // can enter it.
    working_folder here{scratch.path()};
};

TEST_F(RelativePathInFolder, ResolvesRelativeArgumentsFirst) {
    const std::string cwd = genkwx::current_directory();
    const std::string parent = std::filesystem::path(cwd).parent_path().string();
    // The case from ".." to "." climbs nowhere: the first argument resolves to the parent of the
    // second, so the result is just the last name of the current directory.
    check_relative_paths({
        {".", "sub/f.txt", 0, "sub\\f.txt"},
        {"x/y", "x", 0, "..\\"},
        {"a", cwd + "/b", 0, "..\\b"},
        {"..", ".", 0, std::filesystem::path(cwd).filename().string()},
        {parent, "", 1, ""},  // "" has no full path
        {"", "a", 1, ""},
    });
}

TEST(RelativePath, FailsWithoutACurrentDirectoryForRelativeArguments) {
    const removed_working_folder nowhere;

    // Neither name can be made absolute without a current directory, so the call returns 1 and
    // leaves `out` alone.
    std::string from = "a";
    std::string to = "b";
    std::string out = "kept";
    EXPECT_EQ(genkwx::relative_path(from, to, out), 1);
    EXPECT_EQ(out, "kept");

    // One absolute argument isn't enough. `from` resolves and keeps its text, but `to` does not,
    // so the call still fails.
    from = "/x/a";
    to = "b";
    EXPECT_EQ(genkwx::relative_path(from, to, out), 1);
    EXPECT_EQ(from, "/x/a");
    EXPECT_EQ(out, "kept");
}

#else

TEST(RelativePath, OnOneDrive) {
    // The drive must match but never shows in the result: from "C:\x\y" to "C:\" two names remain,
    // which gives two climbs and nothing after them.
    check_relative_paths({
        {"C:\\a", "C:\\a\\b\\c", 0, "b\\c"},
        {"C:\\a\\b\\c", "C:\\a", 0, "..\\..\\"},
        {"C:\\a\\b", "C:\\a\\c\\d", 0, "..\\c\\d"},
        {"C:\\", "C:\\x\\y", 0, "x\\y"},
        {"C:\\x\\y", "C:\\", 0, "..\\..\\"},
        {"C:\\a", "C:\\a", 0, ""},
        {"C:\\", "C:\\", 0, ""},
        {"C:\\Dir\\a", "C:\\dir\\b", 0, "..\\..\\dir\\b"},
        {"C:/a/b", "C:\\a/c", 0, "..\\c"},
    });
}

TEST(RelativePath, AcrossDrivesAndShares) {
    // No run of ".." leads from one drive or share to another, so these cases return 1. Server and
    // share must match byte for byte: "h" against "H" fails, while two folders on the same share
    // need a single climb.
    check_relative_paths({
        {"C:\\a", "D:\\a", 1, ""},
        {"c:\\a", "C:\\a", 1, ""},  // drive letters compare by byte too
        {"\\\\s\\h\\a", "\\\\s\\h\\b", 0, "..\\b"},
        {"\\\\s\\h", "\\\\s\\h", 0, ""},
        {"\\\\s\\h\\a", "\\\\s\\H\\a", 1, ""},
        {"\\\\s\\h\\a", "\\\\t\\h\\a", 1, ""},
        {"\\\\s\\h\\a", "C:\\a", 1, ""},
        {"C:\\a", "\\\\s\\h\\a", 1, ""},
    });
}

#endif

}  // namespace
