// The bash completion function on command lines, in a folder whose names
// include blanks and leading dashes.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {
namespace {

// Turns a table of command lines into one bash script, runs it once in a scratch folder and
// compares its whole output with the expected offers of the cases joined in table order. A
// mismatch therefore shows up as a difference in one long text, not under the name of a case.
TEST(Completion, BashOffersOptionsThenFileNames) {
    const std::string bash = file_exists("/bin/bash") ? "/bin/bash" : "/usr/bin/bash";
    if (!file_exists(bash)) GTEST_SKIP() << "bash is not installed";
    scratch_folder folder;
    for (const char* name : {"in.txt", "--odd.txt", "other.kwx", "list"}) {
        write_file(folder / name, "x");
    }
    // The only folder here, so completing after --output-dir must offer it alone; its blank shows
    // whether a name stays in one piece.
    std::filesystem::create_directory(folder / "input dir");

    struct completion_case {
        std::vector<std::string> words;  // the last one is being completed
        // Byte order, as the script sorts with LC_ALL=C: "in.txt" comes before "input dir".
        std::string offered;             // sorted, one a line
    };
    const std::vector<completion_case> cases = {
        {{"--s"}, "--strict\n"},
        {{"--"}, "--\n--files0-from\n--help\n--include\n--jobs\n--output-dir\n--overwrite\n"
                 "--quiet\n--strict\n--version\n"},
        {{"--strict", "--ov"}, "--overwrite\n"},
        {{"--q"}, "--quiet\n"},
        {{""}, "--odd.txt\nin.txt\ninput dir\nlist\nother.kwx\n"},
        {{"in"}, "in.txt\ninput dir\n"},
        {{"--strict", "--", "--"}, "--odd.txt\n"},
        {{"--", "--o"}, "--odd.txt\n"},
        {{"in.txt", "--"}, "--odd.txt\n"},
        {{"--overwrite", "in.txt", "o"}, "other.kwx\n"},
        {{"in.txt", "out.kwx", ""}, ""},
        {{"--strict", "--version", "--", "in.txt", "x", ""}, ""},
        // The many-files form: a folder after --output-dir, a file after
        // --files0-from, nothing after --jobs; then any number of inputs.
        {{"--output-dir", ""}, "input dir\n"},
        {{"--output-dir", "out", "--files0-from", "l"}, "list\n"},
        {{"--jobs", ""}, ""},
        {{"--output-dir", "out", "-j", "2", "--in"}, "--include\n"},
        {{"--output-dir", "out", "in.txt", "list", "ot"}, "other.kwx\n"},
        {{"--output-dir=out", "--", "a", "b", "--"}, "--odd.txt\n"},
    };
    // Sets by hand what bash sets for a completion, with the cursor at the end of the line: for
    // --strict --ov, COMP_CWORD is 2 and COMP_POINT 20. The count is tested first because printf
    // without names would still print an empty line. The closing '|' keeps an empty offer visible
    // and one case's names apart from the next's.
    std::string script = "source '" GENKWX_BASH_COMPLETION "' || exit 1\n"
                         "offer() {\n"
                         "    COMP_WORDS=(genkwx \"$@\"); COMP_CWORD=$#\n"
                         "    COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
                         "    _genkwx\n"
                         "    ((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n"
                         "    echo '|'\n"
                         "}\n";
    std::string expected;
    for (const auto& c : cases) {
        script += "offer";
        // The quotes keep an empty word as an argument of its own; a word holding a single quote
        // would break the script.
        for (const auto& word : c.words) script += " '" + word + "'";
        script += "\n";
        expected += c.offered + "|\n";
    }
    process_options options;
    // The names to offer are the scratch folder's, so bash has to start there.
    options.working_folder = folder.path();
    options.host_program = true;
    const auto result = run_process({bash, "--norc", "-c", script}, options);
    // The script ends with an echo, so a completion file that fails to load is what gives status
    // 1.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected);
}

}  // namespace
}  // namespace genkwx::testing

#endif
