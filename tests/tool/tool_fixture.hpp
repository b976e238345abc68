#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <genkwx/markup.hpp>

#include "platform/errors.hpp"

#include "tests/support/process.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {

#ifdef _WIN32
// Messages go through the console streams in text mode.
inline const std::string newline = "\r\n";
#else
inline const std::string newline = "\n";
#endif

inline const std::string tool_path = GENKWX_TOOL_PATH;

// Joins message lines as the tool writes them on its standard streams.
inline std::string lines(std::initializer_list<std::string> items) {
    std::string text;
    for (const auto& item : items) text += item + newline;
    return text;
}

inline const std::string banner = "GenKWX 1.0 - plain text to KWX markup converter";

// What a failure message ends with, `: ` and the system's words for the
// reason, for a reason both systems give by the same errno value (the C
// run-time's on Windows) or that the tool itself names.
inline std::string because(std::errc reason) {
    return ": " + platform::describe(std::make_error_code(reason));
}
inline const std::string no_such_file = because(std::errc::no_such_file_or_directory);
inline const std::string is_a_folder = because(std::errc::is_a_directory);

inline std::string usage() {
    return lines({"Converts input text file to KWX file",
                  "Usage: " + tool_path + " [options] inputfile [outputfile]",
                  "Options:",
                  "     --overwrite          Overwrite output file",
                  "     --strict             Generate KWX file with strict input formatting"});
}

// --help: the usage, then what it leaves out, in the same columns.
inline std::string help() {
    return usage() +
           lines({"     --quiet              Write neither the banner nor the status lines",
                  "     --help               Show this help and exit",
                  "     --version            Show the version and exit",
                  "     --                   End the options: the next argument is inputfile",
                  "Without outputfile the markup goes to standard output.",
                  "Usage: " + tool_path +
                      " [options] --output-dir DIR [--files0-from F] [--] [inputfile...]",
                  "     --output-dir DIR     Convert each inputfile into DIR/inputfile.kwx",
                  "     --files0-from F      Read the inputfiles from F, NUL-separated (-: standard input)",
                  "     --jobs N, -j N       Convert on N threads (default: the processors available)",
                  "     --include GLOB       Of a folder's files, only those whose name matches GLOB",
                  "A folder given as inputfile is walked for its files, except *.kwx files.",
                  "A leading / is dropped from each inputfile; a name with .. is refused."});
}

// The writer's markup for `text`: what the tool must put out, byte for byte.
inline std::string markup(const std::string& text, bool strict) {
    std::istringstream in(text);
    std::ostringstream out;
    convert_text(in, out, strict);
    return out.str();
}

// Big outputs compared by size and by where they first differ, so that a
// failure prints two numbers rather than megabytes.
inline ::testing::AssertionResult same_bytes(const std::string& actual,
                                             const std::string& expected) {
    std::size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
        ++first;
    }
    if (first == actual.size() && first == expected.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                         << "; the first difference at byte " << first;
}

// A command line the tool must refuse with exactly these messages.
struct refusal {
    std::vector<std::string> arguments;
    std::string err;
};

// Runs the built tool in a scratch folder of its own.
class ToolTest : public ::testing::Test {
protected:
    scratch_folder folder;

    std::string at(const std::string& name) const { return folder / name; }

    process_result run(std::vector<std::string> arguments, process_options options = {}) {
        arguments.insert(arguments.begin(), tool_path);
        if (options.working_folder.empty()) options.working_folder = folder.path();
        return run_process(arguments, options);
    }

    // Each refusal: exit status 1, its messages, nothing on standard output.
    void expect_refusals(const std::vector<refusal>& cases) {
        for (const auto& c : cases) {
            std::string shown;
            for (const auto& a : c.arguments) shown += "[" + a + "]";
            SCOPED_TRACE(shown);
            const auto result = run(c.arguments);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.out, "");
        }
    }

    // Every entry of the scratch folder, to show that nothing stray is left.
    std::string entries() const { return list_folder(folder.path()); }
};

}  // namespace genkwx::testing
