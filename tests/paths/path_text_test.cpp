/*
 * Tables of inputs and exact results for the functions that treat a path, or a hex number, purely
 * as text. No test here sets up a folder, since the results depend on the argument bytes alone.
 * to_backslashes changes its argument in place, while the others return a new value.
 */
#include <gtest/gtest.h>

#include <genkwx/paths.hpp>

#include <cstdint>
#include <string>

namespace {

using namespace std::string_literals;

// Texts are bytes: a NUL or a byte of 0x80 and above is data like any other,
// and the second byte of a double-byte character can be a separator.

TEST(ToBackslashes, RewritesTheCallersString) {
    // The fields are std::string because the last case holds a NUL: a plain literal converted from
    // const char* would stop there, while the s suffix keeps the full length.
    struct {
        std::string path;
        std::string expected;
    } const cases[] = {
        {"a/b\\c", "a\\b\\c"},
        {"//server/share/", "\\\\server\\share\\"},
        {"C:\\already\\back", "C:\\already\\back"},
        {"", ""},
        {"a/\0/b"s, "a\\\0\\b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The call rewrites its argument, so it gets a copy and the table stays as it is.
        std::string path = c.path;
        EXPECT_EQ(genkwx::to_backslashes(path), 0);
        EXPECT_EQ(path, c.expected);
    }
}

TEST(ToForwardSlashes, CopiesWithForwardSlashes) {
    struct {
        std::string path;
        std::string expected;
    } const cases[] = {
        {"C:\\Data\\notes.txt", "C:/Data/notes.txt"},
        {"\\\\server\\share", "//server/share"},
        {"a/b\\c", "a/b/c"},
        {"no separators", "no separators"},
        {"", ""},
        {"\x81\\"s, "\x81/"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Kept to show that the argument is left alone, unlike with to_backslashes.
        const std::string before = c.path;
        EXPECT_EQ(genkwx::to_forward_slashes(c.path), c.expected);
        EXPECT_EQ(c.path, before);
    }
}

TEST(CombinePaths, JoinsReplacesOrPassesThrough) {
    // A relative part of two or more bytes counts as absolute when it starts with a separator or
    // has ':' as its second byte, whatever comes before the colon. So "D:x" replaces the base,
    // while "\" alone is appended after the added separator and gives "C:\Data\\".
    struct {
        const char* base;
        const char* relative;
        const char* expected;
    } const cases[] = {
        {"C:\\Data", "notes.txt", "C:\\Data\\notes.txt"},
        {"C:/Data/", "sub/file", "C:\\Data\\sub\\file"},  // no second separator
        {"C:\\Data\\", "x", "C:\\Data\\x"},
        {"C:\\", "x", "C:\\x"},
        {"C:", "x", "C:\\x"},
        {"C:\\Data", "", "C:\\Data\\"},
        // An empty base leaves the relative part exactly as it was.
        {"", "a/b", "a/b"},
        {"", "", ""},
        // Absolute relative parts replace the base.
        {"C:\\Data", "/x/y", "\\x\\y"},
        {"C:\\Data", "\\x", "\\x"},
        {"C:\\Data", "D:x", "D:x"},
        {"C:\\Data", "1:", "1:"},
        {"C:\\Data", "//server/share", "\\\\server\\share"},
        // One byte is never absolute, not even a separator.
        {"C:\\Data", "\\", "C:\\Data\\\\"},
        {"C:\\Data", "/", "C:\\Data\\\\"},
        {"C:\\Data", ":", "C:\\Data\\:"},
        // Nothing is resolved or folded.
        {"C:\\Data", "..\\x", "C:\\Data\\..\\x"},
        {"C:\\Data", "./a", "C:\\Data\\.\\a"},
        {"C:\\\\Data", "a//b", "C:\\\\Data\\a\\\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
        EXPECT_EQ(genkwx::combine_paths(c.base, c.relative), c.expected);
    }
}

TEST(DirectoryPart, CutsAtTheLastSeparator) {
    // The separator itself is dropped, so "C:\notes.txt" gives "C:" and not the drive's root. "/"
    // and "notes.txt" both give an empty text, so a caller can't tell the root from a name without
    // a folder.
    struct {
        std::string path;
        std::string expected;
    } const cases[] = {
        {"C:\\Data\\notes.txt", "C:\\Data"},
        {"C:\\notes.txt", "C:"},
        {"C:\\Data\\", "C:\\Data"},
        {"a/b\\c", "a/b"},  // earlier separators keep their kind
        {"a\\b/c", "a\\b"},
        {"\\\\server\\share", "\\\\server"},
        {"\\notes.txt", ""},
        {"/", ""},
        {"notes.txt", ""},
        {"C:", ""},
        {"C:notes.txt", ""},
        {"", ""},
        {"\x81\\x"s, "\x81"s},
        {"a\0b/c"s, "a\0b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(genkwx::directory_part(c.path), c.expected);
    }
}

TEST(ExtensionOf, TakesTheTextAfterTheLastDot) {
    // The dot isn't part of the result, so "notes." and "notes" look alike. A path whose file name
    // has no dot can still give text from a folder name.
    struct {
        const char* path;
        const char* expected;
    } const cases[] = {
        {"notes.txt", "txt"},
        {"archive.tar.gz", "gz"},
        {".profile", "profile"},
        {"a..b", "b"},
        {"C:\\my.folder\\readme", "folder\\readme"},  // the search crosses separators
        {"notes", ""},
        {"notes.", ""},
        {".", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(genkwx::extension_of(c.path), c.expected);
    }
}

TEST(ParseHex, EveryByteIsOneDigitPosition) {
    struct {
        // The NUL case is written as two adjacent literals because "\02" in one piece would be
        // read as a single octal escape; the s suffix covers the joined text.
        std::string text;
        std::uint32_t expected;
    } const cases[] = {
        {"1F", 31},
        {"1f", 31},
        {"Ff", 255},
        {"", 0},
        {"0123456789", 0x23456789},
        {"abcdefABCDEF", 0xEFABCDEF},
        // Other bytes count as 0 but keep their position.
        {"0x1F", 31},
        {"1g", 0x10},
        {"1 2", 0x102},
        {"F ", 0xF0},
        {"-1", 1},
        {"\xC1"s, 0},
        {"1\0"s "2", 0x102},
        // Only the last eight positions count.
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"80000000", 0x80000000u},
        {"100000000", 0},
        {"123456789", 0x23456789},
    };
    // Each byte multiplies the value by 16 and adds its digit, modulo 2^32. "1 2" goes 1, 0x10,
    // 0x102, and in "100000000" the leading 1 is pushed out by the ninth position, leaving 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(genkwx::parse_hex(c.text), c.expected);
    }
}

}  // namespace
