// The many-files form (--output-dir), run as a process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/tool/tool_fixture.hpp"
#include "tool/shown_name.hpp"

#ifndef _WIN32
#include <signal.h>
#endif

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char separator = '\\';
#else
constexpr char separator = '/';
#endif

// What the system says for `code`, as a message gives it after ": ".
std::string reason(int code) {
    return std::generic_category().message(code);
}

// Messages compared up to their reasons where the system words them in its
// own way (Windows' message table); whole elsewhere.
std::string comparable(const std::string& messages) {
#ifdef _WIN32
    std::string cut;
    std::size_t start = 0;
    while (start < messages.size()) {
        std::size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        const std::string line = messages.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        cut += colon == std::string::npos || line.rfind("Can't ", 0) != 0 ? line
                                                                          : line.substr(0, colon + 2);
        cut += '\n';
        start = end + 1;
    }
    return cut;
#else
    return messages;
#endif
}

class ManyFiles : public ToolTest {
protected:
    // Every file below `folder` (relative, '/'-separated), sorted.
    std::vector<std::string> files_below(const std::string& below) const {
        std::vector<std::string> found;
        if (!fs::exists(fs::u8path(at(below)))) return found;
        for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(at(below)))) {
            if (!entry.is_directory()) {
                found.push_back(
                    entry.path().lexically_relative(fs::u8path(at(below))).generic_u8string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    void make(const std::string& name, const std::string& bytes) {
        const fs::path path = fs::u8path(at(name));
        fs::create_directories(path.parent_path());
        write_file(at(name), bytes);
    }

    // The status line for `output` under the scratch folder.
    std::string status(const std::string& output) const {
        std::string shown = output;
        std::replace(shown.begin(), shown.end(), '/', separator);
        return "GenKWX: creating file [" + shown_name(folder / shown) + "]";
    }
};

struct awkward_file {
    std::string name;
    std::string text;
};

// Names a user's tree holds, each with a text that exercises the writer.
std::vector<awkward_file> awkward_files() {
    std::vector<awkward_file> files = {
        {"plain.txt", "a\\b}c\n  indented\n\ttab\r\n"},
        {"with blank.txt", "x\n\n\n   y"},
        {"-dash.txt", "}}}\\\\"},
        {"deep/er/n\xC3\xA4me \xE5\x90\x8D.txt", "\xC3\xA4\n \t\n"},
        {"empty.txt", ""},
    };
#ifndef _WIN32
    files.push_back({"new\nline.txt", "line\n"});
    files.push_back({"back\\slash.txt", "\\}\n"});
#endif
    return files;
}

// Each output is what the single-file form writes for its input, byte for
// byte, whatever the number of workers; the status lines come in input
// order and nothing else is written.
TEST_F(ManyFiles, OutputsAreTheSingleFileOutputs) {
    const auto files = awkward_files();
    for (const auto& f : files) make("in/" + f.name, f.text);
    for (const bool strict : {false, true}) {
        for (const std::string jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(strict ? "strict" : "plain") + ", jobs " + jobs);
            const std::string out = std::string("out-") + (strict ? "s" : "p") + jobs;
            std::vector<std::string> arguments = {"--jobs", jobs, "--output-dir", out, "--"};
            if (strict) arguments.insert(arguments.begin(), "--strict");
            std::string expected_out;
            for (const auto& f : files) {
                arguments.push_back("in/" + f.name);
                expected_out += status(out + "/in/" + f.name + ".kwx") + newline;
            }
            const auto result = run(arguments);
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.err, lines({banner}));
            EXPECT_EQ(result.out, expected_out);
            for (const auto& f : files) {
                SCOPED_TRACE(f.name);
                std::vector<std::string> single = {"--", "in/" + f.name, "single.kwx"};
                if (strict) single.insert(single.begin(), "--strict");
                ASSERT_EQ(run(single).exit_code, 0);
                EXPECT_TRUE(same_bytes(read_file(at(out + "/in/" + f.name + ".kwx")),
                                       read_file(at("single.kwx"))));
                fs::remove(fs::u8path(at("single.kwx")));
            }
        }
    }
}

// Where each output goes: a root dropped, "." and doubled separators
// ignored, "--output-dir ." beside the input.
TEST_F(ManyFiles, OutputPlaces) {
    make("a.txt", "a");
    make("sub/b.txt", "b");
    const std::string absolute = at("sub/b.txt");
    struct place_case {
        std::vector<std::string> arguments;
        std::string output;  // below the scratch folder
    };
    std::string dropped = absolute.substr(absolute.find_first_not_of("/\\"));
#ifdef _WIN32
    dropped = dropped.substr(dropped.find_first_not_of(":\\/", 1));
#endif
    const std::vector<place_case> cases = {
        {{"--output-dir", ".", "a.txt"}, "a.txt.kwx"},
        {{"--output-dir", "out", "./sub//b.txt"}, "out/sub/b.txt.kwx"},
        {{"--output-dir=out2", "sub/b.txt"}, "out2/sub/b.txt.kwx"},
        {{"--output-dir", "abs", absolute}, "abs/" + dropped + ".kwx"},
        {{"--output-dir", "new/made", "a.txt"}, "new/made/a.txt.kwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(file_exists(at(c.output)));
    }
}

// A command line that names a file twice, a ".." name, two inputs with one
// output, or an output that is an input is refused whole, before anything
// is written, saying which.
TEST_F(ManyFiles, RefusesBeforeWriting) {
    make("a.txt", "a");
    make("b.txt", "b");
    make("c.txt.kwx", "an input that is also an output");
    make("c.txt", "c");
    fs::create_hard_link(fs::u8path(at("a.txt")), fs::u8path(at("link.txt")));
    const std::vector<refusal> cases = {
        {{"--output-dir", "out", "b.txt", "a.txt", "./a.txt"},
         lines({banner, "Error: input file ./a.txt is given twice, also as a.txt"})},
        {{"--output-dir", "out", "a.txt", "link.txt"},
         lines({banner, "Error: input file link.txt is given twice, also as a.txt"})},
        {{"--output-dir", "out", "a.txt", "../a.txt", "x/../b.txt"},
         lines({banner,
                "Error: input file name ../a.txt has a .. component, which would put its "
                "output outside the output folder",
                "Error: input file name x/../b.txt has a .. component, which would put its "
                "output outside the output folder"})},
        {{"--output-dir", "out", "a.txt", "/a.txt"},
         lines({banner, "Error: input files a.txt and /a.txt have the same output file out" +
                            std::string(1, separator) + "a.txt.kwx"})},
        {{"--overwrite", "--output-dir", ".", "c.txt", "c.txt.kwx"},
         lines({banner, "Error: output file ." + std::string(1, separator) +
                            "c.txt.kwx is an input file"})},
        {{"--output-dir", "out", ""}, lines({banner, "Error: an input file name is empty"})},
    };
    const std::string before = entries();
    expect_refusals(cases);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_file(at("c.txt.kwx")), "an input that is also an output");
}

// A file that fails is one line naming it and the reason; the others are
// converted and the run ends with 1.
TEST_F(ManyFiles, FailingFilesLeaveTheOthersConverted) {
    make("a.txt", "a");
    make("c.txt", "c");
    make("out/c.txt.kwx", "old");
    make("folder/inside.txt", "i");
    const auto result = run({"--output-dir", "out", "a.txt", "missing.txt", "c.txt"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, lines({status("out/a.txt.kwx")}));
    EXPECT_EQ(comparable(result.err),
              comparable(lines({banner, "Can't open input file missing.txt: " + reason(ENOENT),
                     "Error: output file out" + std::string(1, separator) +
                         "c.txt.kwx already exists. Try to use --overwrite"})));
    EXPECT_EQ(files_below("out"), (std::vector<std::string>{"a.txt.kwx", "c.txt.kwx"}));
    EXPECT_EQ(read_file(at("out/c.txt.kwx")), "old");

    // The output folder's place taken by a file: every file fails, saying why.
    make("blocked", "not a folder");
    const auto blocked = run({"--output-dir", "blocked", "a.txt"});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_EQ(blocked.out, "");
    EXPECT_EQ(blocked.err.rfind(lines({banner}) + "Can't open output folder blocked: ", 0), 0u)
        << blocked.err;

    // Rerun with --overwrite: all converted.
    const auto again = run({"--overwrite", "--output-dir", "out", "a.txt", "c.txt"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(read_file(at("out/c.txt.kwx")), "c");
}

// A folder named on the command line is walked, in byte order, leaving out
// earlier outputs; --include picks by name; a folder in a list is passed
// over, its files being in the list.
TEST_F(ManyFiles, FoldersAreWalked) {
    make("docs/b.txt", "b");
    make("docs/a.md", "a");
    make("docs/a.txt.kwx", "an earlier output");
    make("docs/sub/c.txt", "c");
    struct walk_case {
        std::vector<std::string> arguments;
        process_options how;
        std::vector<std::string> outputs;
    };
    process_options from_pipe;
    from_pipe.pipe_input = true;
    from_pipe.input_bytes = std::string("docs\0docs/b.txt\0docs/sub\0docs/sub/c.txt", 39);
    const std::vector<walk_case> cases = {
        {{"--output-dir", "o1", "docs"}, {}, {"docs/a.md.kwx", "docs/b.txt.kwx", "docs/sub/c.txt.kwx"}},
        {{"--output-dir", "o2", "--include", "*.txt", "docs/"}, {}, {"docs/b.txt.kwx", "docs/sub/c.txt.kwx"}},
        {{"--output-dir", "o3", "--files0-from", "-"}, from_pipe, {"docs/b.txt.kwx", "docs/sub/c.txt.kwx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const auto result = run(c.arguments, c.how);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::string expected;
        for (const auto& output : c.outputs) expected += status(c.arguments[1] + "/" + output) + newline;
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(files_below(c.arguments[1]), c.outputs);
    }
}

// Ten thousand names through --files0-from, from a file and from a pipe:
// every one converted, in order.
TEST_F(ManyFiles, TenThousandNamesFromAList) {
#ifdef _WIN32
    constexpr int count = 400;  // each file costs Wine about 20 ms
#else
    constexpr int count = 10000;
#endif
    std::string list;
    for (int i = 0; i < count; ++i) {
        const std::string name = "t/" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
        if (i < 10) fs::create_directories(fs::u8path(at("t/" + std::to_string(i))));
        write_file(at(name), std::to_string(i) + "}\n");
        list += name;
        list += '\0';
    }
    write_file(at("list"), list);
    process_options from_pipe;
    from_pipe.pipe_input = true;
    from_pipe.input_bytes = list;
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "pipe" : "file");
        const std::string out = piped ? "piped" : "listed";
        const auto result = run({"--quiet", "-j", "2", "--output-dir", out, "--files0-from",
                                 piped ? "-" : "list"},
                                piped ? from_pipe : process_options{});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(files_below(out).size(), static_cast<std::size_t>(count));
        EXPECT_EQ(read_file(at(out + "/t/7/f397.txt.kwx")), "397\\}\n");
    }
}

// --quiet: neither the banner nor a status line, in either form; failures
// still said.
TEST_F(ManyFiles, QuietWritesOnlyFailures) {
    make("a.txt", "a");
    const auto single = run({"--quiet", "a.txt", "a.kwx"});
    EXPECT_EQ(single.exit_code, 0);
    EXPECT_EQ(single.out, "");
    EXPECT_EQ(single.err, "");
    EXPECT_EQ(read_file(at("a.kwx")), "a");
    const auto many = run({"--quiet", "--output-dir", "out", "a.txt", "gone.txt"});
    EXPECT_EQ(many.exit_code, 1);
    EXPECT_EQ(many.out, "");
    EXPECT_EQ(comparable(many.err),
              comparable(lines({"Can't open input file gone.txt: " + reason(ENOENT)})));
}

// Options of the many-files form: refused where they make no sense; without
// --output-dir every argument keeps the meaning it had.
TEST_F(ManyFiles, CommandLineRefusals) {
    make("a.txt", "a");
    expect_refusals({
        {{"--jobs", "2", "a.txt"}, lines({banner, "Command line parser: option --jobs needs --output-dir"})},
        {{"--files0-from", "list", "a.txt"},
         lines({banner, "Command line parser: option --files0-from needs --output-dir"})},
        {{"--output-dir", "out", "--jobs", "0", "a.txt"},
         lines({banner, "Command line parser: wrong number of jobs 0 (1 to 1024)"})},
        {{"--output-dir", "out", "-jx", "a.txt"},
         lines({banner, "Command line parser: wrong number of jobs x (1 to 1024)"})},
        {{"--output-dir"}, lines({banner, "Command line parser: option --output-dir needs a value"})},
        {{"--output-dir", "out", "--files0-from", "-", "a.txt"},
         lines({banner, "Command line parser: input file a.txt given with --files0-from"})},
        {{"--output-dir", "out"}, lines({banner}) + usage()},
    });
    EXPECT_FALSE(file_exists(at("out")));
}

#ifndef _WIN32
// Interrupted in the middle: the outputs done stay complete, the file in
// flight keeps its old content, and no temporary remains.
TEST_F(ManyFiles, InterruptLeavesOnlyCompleteOutputs) {
    for (const std::string jobs : {"1", "2"}) {
        SCOPED_TRACE("jobs " + jobs);
        const std::string out = "out" + jobs;
        make("a.txt", "a}");
        make("b.txt", "b}");
        make("c.txt", "c}");
        make(out + "/dev/stdin.kwx", "old");
        started_process::options how;
        how.working_folder = folder.path();
        how.input_pipe = true;
        started_process tool({tool_path, "--overwrite", "--jobs", jobs, "--output-dir", out,
                              "a.txt", "b.txt", "/dev/stdin", "c.txt"},
                             how);
        ASSERT_TRUE(tool.send("partial text}\n"));
        ASSERT_TRUE(tool.wait_until_input_taken());
        // With one worker, the files before the pipe are done by now.
        if (jobs == "1") {
            ASSERT_TRUE(started_process::wait_until([&] { return file_exists(at(out + "/b.txt.kwx")); }));
        }
        EXPECT_EQ(tool.end_with(SIGINT), SIGINT);
        EXPECT_EQ(read_file(at(out + "/dev/stdin.kwx")), "old");
        for (const std::string name : {"a", "b", "c"}) {
            const std::string output = at(out + "/" + name + ".txt.kwx");
            if (jobs == "1" && name != "c") {
                EXPECT_TRUE(file_exists(output)) << name;
            }
            if (file_exists(output)) {
                EXPECT_EQ(read_file(output), name + "\\}");
            }
        }
        for (const auto& file : files_below(out)) {
            EXPECT_TRUE(file == "a.txt.kwx" || file == "b.txt.kwx" || file == "c.txt.kwx" ||
                        file == "dev/stdin.kwx")
                << file;
        }
    }
}
#endif

}  // namespace
}  // namespace genkwx::testing
