// The form in which names with control bytes appear in messages: exact for a
// few names, and read back by the shells it is written for.

#include "tool/shown_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {
namespace {

TEST(ShownName, ExactForms) {
    struct form_case {
        std::string name;
        std::string shown;
    };
    const std::vector<form_case> cases = {
        {"", "''"},
        {"notes.txt", "notes.txt"},
        {"C:\\Data\\it's {a} $b.txt", "C:\\Data\\it's {a} $b.txt"},
        {"\xc3\xbc\xe6\xa6\x82\x80\x9b\xff", "\xc3\xbc\xe6\xa6\x82\x80\x9b\xff"},
        {"$", "$"},
        {"a$'b", "a$'b"},
        {"$'", "$'$\\''"},
        {"a\nb", "$'a\\nb'"},
        {"\a\b\t\n\v\f\r\x1b", "$'\\a\\b\\t\\n\\v\\f\\r\\e'"},
        {"\x01" "F\x1f\x7f", "$'\\x01F\\x1F\\x7F'"},
        {"C:\\it's\n", "$'C:\\\\it\\'s\\n'"},
        {"\xc3\xbc\n", "$'\xc3\xbc\\n'"},
        // C1 controls in UTF-8 (U+0080 to U+009F); U+00A0 and a lone C2
        // are no controls.
        {"\xc2\x9b" "31m", "$'\\xC2\\x9B31m'"},
        {"a\xc2\x80" "b\xc2\x9f", "$'a\\xC2\\x80b\\xC2\\x9F'"},
        {"\xc2\xa0\xc2", "\xc2\xa0\xc2"},
        {"\xc2\xc2\x85\xc2", "$'\xc2\\xC2\\x85\xc2'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown_name(c.name), c.shown);
    }
}

#ifndef _WIN32
// Pasted into bash or zsh, a quoted form gives back the name: every byte but
// NUL (which no name holds) behind a control byte, and all of them together.
TEST(ShownName, ShellsReadTheFormBack) {
    std::vector<std::string> names;
    std::string every;
    for (int byte = 1; byte < 256; ++byte) {
        names.push_back("\x01" + std::string(1, static_cast<char>(byte)) + "7");
        every += static_cast<char>(byte);
    }
    names.push_back(every);
    names.push_back("$'\\x41'");
    names.push_back("\xc2\x85" "7\xc2\x9b\xc2");
    int shells = 0;
    for (const char* program : {"bash", "zsh"}) {
        std::string shell = std::string("/bin/") + program;
        if (!file_exists(shell)) shell = std::string("/usr/bin/") + program;
        if (!file_exists(shell)) continue;
        ++shells;
        SCOPED_TRACE(shell);
        std::string script;
        std::string expected;
        for (const auto& name : names) {
            EXPECT_EQ(shown_name(name).compare(0, 2, "$'"), 0);
            script += "printf '%s|' " + shown_name(name) + "\n";
            expected += name + "|";
        }
        process_options options;
        options.host_program = true;
        const auto result = run_process({shell, "-c", script}, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out == expected) << result.out.size() << " bytes, " << expected.size()
                                            << " expected";
    }
    if (shells == 0) GTEST_SKIP() << "neither bash nor zsh is installed";
}
#endif

}  // namespace
}  // namespace genkwx::testing
