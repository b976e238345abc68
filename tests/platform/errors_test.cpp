// The system's words for an error code, as failure messages end with them.

#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace genkwx::platform {
namespace {

// What follows a message's `: ` must read as a clause on the same line.
void expect_one_clause(const std::string& text) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
}

TEST(Describe, SystemCodesReadAsOneClause) {
#ifdef _WIN32
    const int codes[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                         ERROR_DISK_FULL, ERROR_SHARING_VIOLATION, ERROR_WRONG_DISK};
#else
    const int codes[] = {ENOENT, EACCES, ENOSPC, EISDIR, EROFS, EIO};
#endif
    for (const int code : codes) {
        SCOPED_TRACE(code);
        expect_one_clause(describe(std::error_code(code, std::system_category())));
    }
}

TEST(Describe, TheRunTimesErrnoIsItsOwnText) {
    // On Windows the C run-time's codes are not the system's: errno 2 must
    // not be read as whatever the message table has under 2.
    EXPECT_EQ(describe(std::error_code(ENOENT, std::generic_category())),
              "No such file or directory");
    EXPECT_EQ(describe(std::error_code(ENOSPC, std::generic_category())),
              "No space left on device");
}

#ifndef _WIN32
TEST(Describe, PosixCodesAreStrerrorsText) {
    EXPECT_EQ(describe(std::error_code(ENOENT, std::system_category())),
              "No such file or directory");
    EXPECT_EQ(describe(std::error_code(EISDIR, std::system_category())), "Is a directory");
}
#else
TEST(Describe, ACodeTheTableLacksIsStillNamed) {
    const std::string text = describe(std::error_code(0x7fff0001, std::system_category()));
    expect_one_clause(text);
    EXPECT_NE(text.find(std::to_string(0x7fff0001)), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace genkwx::platform
