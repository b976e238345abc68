// The tool as a user meets it: arguments in; exit status, the exact bytes on
// both standard streams, and the files left behind out.

#include <filesystem>

#include "tests/tool/tool_fixture.hpp"

namespace genkwx::testing {
namespace {

#ifdef _WIN32
const char separator = '\\';
#else
const char separator = '/';
#endif

#ifdef _WIN32
// The system's words for a folder on the way that does not exist, and the
// run-time's for a name that no file may bear (a control byte in it).
const std::string missing_folder =
    ": " +
    platform::describe(std::error_code(2 /* ERROR_FILE_NOT_FOUND */, std::system_category()));
const std::string impossible_name = because(std::errc::invalid_argument);
#else
const std::string missing_folder = no_such_file;
const std::string impossible_name = no_such_file;
#endif

using CommandLine = ToolTest;

TEST_F(CommandLine, UsageAndOptionErrors) {
    write_file(at("in.txt"), "text");
    expect_refusals({
        {{}, lines({banner}) + usage()},
        {{"--strict"}, lines({banner}) + usage()},
        {{"--overwrite", "--strict", "--overwrite"}, lines({banner}) + usage()},
        // "--" ends the options; a file name must still follow.
        {{"--"}, lines({banner}) + usage()},
        {{"--strict", "--"}, lines({banner}) + usage()},
        {{"---"}, lines({banner, "Command line parser: wrong option ---"})},
        {{"--STRICT", "in.txt"}, lines({banner, "Command line parser: wrong option --STRICT"})},
        {{"--strict=yes", "in.txt"},
         lines({banner, "Command line parser: wrong option --strict=yes"})},
        {{"--strict", "--force", "in.txt"},
         lines({banner, "Command line parser: wrong option --force"})},
        // Only the exact spellings ask for help or the version.
        {{"--HELP"}, lines({banner, "Command line parser: wrong option --HELP"})},
        {{"--help=all"}, lines({banner, "Command line parser: wrong option --help=all"})},
        {{"--versions", "in.txt"}, lines({banner, "Command line parser: wrong option --versions"})},
        // The scan goes in order: a wrong option before --help ends it first.
        {{"--force", "--help"}, lines({banner, "Command line parser: wrong option --force"})},
        {{"-help"}, lines({banner, "Can't open input file -help" + no_such_file})},
        // Anything not starting with two dashes ends the options.
        {{"-", "out.kwx"}, lines({banner, "Can't open input file -" + no_such_file})},
        {{"-strict", "in.txt"}, lines({banner, "Can't open input file -strict" + no_such_file})},
        {{"missing.txt"}, lines({banner, "Can't open input file missing.txt" + no_such_file})},
    });
    EXPECT_EQ(entries(), "in.txt\n");
}

// Asked for, the help and the version are the output proper: standard
// output and exit status 0, with the banner still first on standard error.
// The first of the two that the scan reaches answers; nothing after it counts.
// The help is the usage and what that leaves out: --help, --version, "--"
// and where the markup goes without an output name.
TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    write_file(at("in.txt"), "x}");
    write_file(at("out.kwx"), "keep");
    const std::string version = lines({std::string("GenKWX ") + GENKWX_PROJECT_VERSION});
    struct answer_case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const std::vector<answer_case> cases = {
        {{"--help"}, help()},
        {{"--version"}, version},
        {{"--strict", "--overwrite", "--help"}, help()},
        {{"--help", "--version"}, help()},
        {{"--version", "--help"}, version},
        {{"--help", "--bogus"}, help()},
        {{"--version", "missing.txt"}, version},
        {{"--overwrite", "--help", "in.txt", "out.kwx"}, help()},
        // Answered before the file names are counted.
        {{"--help", "in.txt", "out.kwx", "extra"}, help()},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, lines({banner}));
        EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(read_file(at("out.kwx")), "keep");
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

TEST_F(CommandLine, ConvertsIntoAFileAndNamesItByItsFullPath) {
    const std::string text = "if (a) {\r\n\tb = \"\\\\\";\r\n}\n  end";
    write_file(at("in.txt"), text);
    const std::string full =
        std::filesystem::canonical(folder.path()).string() + separator + "out.kwx";
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        std::vector<std::string> arguments = {"in.txt", "out.kwx"};
        if (strict) arguments.insert(arguments.begin(), {"--strict", "--overwrite"});
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, lines({banner}));
        EXPECT_EQ(result.out, lines({"GenKWX: creating file [" + full + "]"}));
        EXPECT_EQ(read_file(at("out.kwx")), markup(text, strict));
    }
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

TEST_F(CommandLine, ConvertsOntoStandardOutputWithNothingElseThere) {
    const std::string text = "a}\n\n  b\\\r\n\tc\r";
    write_file(at("in.txt"), text);
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        // --overwrite without an output name changes nothing.
        std::vector<std::string> arguments = {"--overwrite", "in.txt"};
        if (strict) arguments.insert(arguments.begin(), "--strict");
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, lines({banner}));
        EXPECT_EQ(result.out, markup(text, strict));
    }
    EXPECT_EQ(entries(), "in.txt\n");
}

TEST_F(CommandLine, ArgumentPositions) {
    write_file(at("in.txt"), "x}");
    // Repeated options are fine.
    auto result = run({"--strict", "--strict", "in.txt"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, markup("x}", true));

    // After the input name an option is a file name.
    result = run({"in.txt", "--strict"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(at("--strict")), "x\\}");
    EXPECT_EQ(entries(), "--strict\nin.txt\n");
}

// A name after the output name, as a wildcard that matched three files
// gives, is refused before any file is opened: the first extra one is named,
// and every file stays as it was, with --overwrite too. As after a wrong
// option, no usage follows.
TEST_F(CommandLine, ArgumentsAfterTheOutputNameAreRefused) {
    write_file(at("a.txt"), "a}");
    write_file(at("b.txt"), "b\\");
    write_file(at("c.txt"), "c");
    const auto refused = [](const std::string& name) {
        return lines({banner, "Command line parser: unexpected argument " + name});
    };
    expect_refusals({
        {{"--overwrite", "a.txt", "b.txt", "c.txt"}, refused("c.txt")},
        {{"a.txt", "new.kwx", "c.txt"}, refused("c.txt")},
        {{"--strict", "--overwrite", "a.txt", "b.txt", "c.txt", "d.txt"}, refused("c.txt")},
        // Named as they are, options, "--" and empty names included.
        {{"a.txt", "b.txt", "--strict"}, refused("--strict")},
        {{"--", "a.txt", "b.txt", "--"}, refused("--")},
        {{"a.txt", "b.txt", ""}, refused("''")},
        {{"a.txt", "b.txt", "new\nline"}, refused("$'new\\nline'")},
        // Counted before the input is looked at.
        {{"missing.txt", "new.kwx", "c.txt"}, refused("c.txt")},
    });
    EXPECT_EQ(read_file(at("a.txt")), "a}");
    EXPECT_EQ(read_file(at("b.txt")), "b\\");
    EXPECT_EQ(read_file(at("c.txt")), "c");
    EXPECT_EQ(entries(), "a.txt\nb.txt\nc.txt\n");
}

// "--" ends the options: what follows is a file name, dashes or not. After
// the input name every argument is a file name already, "--" included.
TEST_F(CommandLine, DoubleDashEndsTheOptions) {
    write_file(at("--strict"), "a}\n b");
    write_file(at("--help"), "h\\");
    struct dash_case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        std::string written;  // name of the file it must create, or empty
    };
    const std::vector<dash_case> cases = {
        {{"--", "--strict"}, markup("a}\n b", false), lines({banner}), ""},
        {{"--", "--help"}, markup("h\\", false), lines({banner}), ""},
        {{"--strict", "--", "--strict"}, markup("a}\n b", true), lines({banner}), ""},
        {{"--", "--", "x"}, "", lines({banner, "Can't open input file --" + no_such_file}), ""},
        {{"--", "--version"}, "",
         lines({banner, "Can't open input file --version" + no_such_file}), ""},
        {{"--", "--help", "--out.kwx"}, "", lines({banner}), "--out.kwx"},
        {{"--help", "--", "--out.kwx"}, help(), lines({banner}), ""},
        {{"--strict", "--", "--"}, "", lines({banner, "Can't open input file --" + no_such_file}),
         ""},
        {{"--", "--help", "--"}, "", lines({banner}), "--"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.err, c.err);
        if (c.written.empty()) {
            EXPECT_EQ(result.exit_code, c.out.empty() ? 1 : 0);
            EXPECT_EQ(result.out, c.out);
            continue;
        }
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(at(c.written)), markup("h\\", false));
        EXPECT_NE(result.out.find(c.written + "]"), std::string::npos) << result.out;
        std::filesystem::remove(at(c.written));
    }
    EXPECT_EQ(entries(), "--help\n--strict\n");
}

// Every message is one line and lets no control byte through: a name that
// holds one is shown quoted the way a shell reads it back. Other names,
// UTF-8 and blanks included, are shown as they are.
TEST_F(CommandLine, NamesWithControlBytesAreShownQuoted) {
    write_file(at("in.txt"), "x");
    const std::vector<refusal> cases = {
        {{"a\nb.txt"}, lines({banner, "Can't open input file $'a\\nb.txt'" + impossible_name})},
        {{"\x1b[31mred\x1b[0m"},
         lines({banner, "Can't open input file $'\\e[31mred\\e[0m'" + impossible_name})},
        {{"tab\there\r"},
         lines({banner, "Can't open input file $'tab\\there\\r'" + impossible_name})},
        {{"x\x01" "1y\x7f"},
         lines({banner, "Can't open input file $'x\\x011y\\x7F'" + impossible_name})},
        {{"it's\\\n"}, lines({banner, "Can't open input file $'it\\'s\\\\\\n'" + impossible_name})},
        {{"$'looks quoted'"},
         lines({banner, "Can't open input file $'$\\'looks quoted\\''" + no_such_file})},
        {{"caf\xc3\xa9 $x 'q' {}.txt"},
         lines({banner, "Can't open input file caf\xc3\xa9 $x 'q' {}.txt" + no_such_file})},
        {{"--bad\n"}, lines({banner, "Command line parser: wrong option $'--bad\\n'"})},
        {{"in.txt", "no/\x1b]0;title\x07"},
         lines({banner, "Can't open output file $'no/\\e]0;title\\a'" + missing_folder})},
    };
    expect_refusals(cases);
    EXPECT_EQ(entries(), "in.txt\n");
}

#ifndef _WIN32
TEST_F(CommandLine, ControlBytesInTheStatusLineAndTheUsage) {
    write_file(at("in\xff.txt"), "x");
    const std::string here = std::filesystem::canonical(folder.path()).string();
    auto result = run({"in\xff.txt", "new\nline\x9b.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, lines({"GenKWX: creating file [$'" + here + "/new\\nline\x9b.kwx']"}));
    EXPECT_EQ(read_file(at("new\nline\x9b.kwx")), "x");

    result = run({"in\xff.txt", "plain \xff.kwx"});
    EXPECT_EQ(result.out, lines({"GenKWX: creating file [" + here + "/plain \xff.kwx]"}));

    // The usage names the tool as it was started.
    std::filesystem::create_symlink(tool_path, at("gen\x1bkwx"));
    result = run_process({at("gen\x1bkwx")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Usage: $'" + folder.path() + "/gen\\ekwx' [options] inputfile"),
              std::string::npos)
        << result.err;
}
#endif

TEST_F(CommandLine, ExistingOutputNeedsOverwrite) {
    write_file(at("in.txt"), "new}");
    write_file(at("out.kwx"), "old content");

    auto result = run({"in.txt", "out.kwx"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              lines({banner, "Error: output file already exists. Try to use --overwrite"}));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(at("out.kwx")), "old content");

    // The input is checked first, whatever the output.
    result = run({"missing.txt", "out.kwx"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Can't open input file missing.txt" + no_such_file}));
    EXPECT_EQ(read_file(at("out.kwx")), "old content");

    result = run({"--overwrite", "in.txt", "out.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(at("out.kwx")), "new\\}");
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

// Each refusal names what the output is, not advice that would only lead to
// a second refusal: a folder is a folder, with or without --overwrite.
TEST_F(CommandLine, OutputThatCannotBeOpened) {
    write_file(at("in.txt"), "x");
    std::filesystem::create_directory(at("folder"));
    const std::string folder_refused =
        lines({banner, "Can't open output file folder" + is_a_folder});
    expect_refusals({
        {{"in.txt", "no-such-folder/out.kwx"},
         lines({banner, "Can't open output file no-such-folder/out.kwx" + missing_folder})},
        {{"in.txt", "folder"}, folder_refused},
        {{"--overwrite", "in.txt", "folder"}, folder_refused},
        {{"--overwrite", "in.txt", std::string("folder") + separator},
         lines({banner, "Can't open output file folder" + std::string(1, separator) +
                            is_a_folder})},
    });
    EXPECT_EQ(entries(), "folder\nin.txt\n");
    EXPECT_EQ(list_folder(at("folder")), "");
}

TEST_F(CommandLine, FolderAsInputIsRefusedBeforeTheOutputIsTouched) {
    std::filesystem::create_directory(at("folder"));
    write_file(at("out.kwx"), "keep");
    const std::string refused = lines({banner, "Can't open input file folder" + is_a_folder});
    expect_refusals({
        {{"folder"}, refused},
        {{"--overwrite", "folder", "out.kwx"}, refused},
        {{"folder", "new.kwx"}, refused},
    });
    EXPECT_EQ(read_file(at("out.kwx")), "keep");
    EXPECT_EQ(entries(), "folder\nout.kwx\n");
}

TEST_F(CommandLine, RefusesToOverwriteTheInputItself) {
    const std::string text = "precious}\n";
    write_file(at("in.txt"), text);
    std::filesystem::create_directory(at("sub"));
    for (const std::string& output :
         {std::string("in.txt"), std::string("./in.txt"), std::string("sub/../in.txt"),
          at("in.txt")}) {
        SCOPED_TRACE(output);
        // Said before "already exists": --overwrite would not help.
        for (const bool overwrite : {false, true}) {
            std::vector<std::string> arguments = {"in.txt", output};
            if (overwrite) arguments.insert(arguments.begin(), "--overwrite");
            const auto result = run(arguments);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, lines({banner, "Error: output file is the input file in.txt"}));
            EXPECT_EQ(read_file(at("in.txt")), text);
        }
    }
}

// Started without a standard output, the tool says so; a file it opens must
// not take that place, or the status line would land in the markup. The
// status line is part of the run: without it the output is left as it was.
TEST_F(CommandLine, ClosedStandardOutput) {
    write_file(at("in.txt"), "x}\n");
    write_file(at("old.kwx"), "old");
    process_options options;
    options.close_output = true;
    const std::string closed = because(std::errc::bad_file_descriptor);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"in.txt"}, {"in.txt", "new.kwx"},
          {"--overwrite", "in.txt", "old.kwx"}}) {
        SCOPED_TRACE(arguments.back());
        const auto result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write to standard output" + closed}));
        EXPECT_EQ(read_file(at("old.kwx")), "old");
        EXPECT_EQ(entries(), "in.txt\nold.kwx\n");
    }

    // An answer that cannot be given is no success either.
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const auto result = run({option}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write to standard output" + closed}));
    }
}

// A reader that left early (`| head -1`) is no fault to report: the run ends
// without a message, with status 1 as the markup did not all arrive, and
// leaves no file behind. A full device is still reported (Faults.FullDevice).
TEST_F(CommandLine, ReaderThatLeftEarlyGetsNoMessage) {
    write_file(at("in.txt"), std::string(300000, '}'));
    struct gone_case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<gone_case> cases = {
        {"markup", {"in.txt"}},
        {"strict markup", {"--strict", "in.txt"}},
        {"status line", {"in.txt", "new.kwx"}},
        {"--help", {"--help"}},
        {"--version", {"--version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_options options;
        options.output_reader_gone = true;
        const auto result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner}));
        EXPECT_EQ(entries(), "in.txt\n");
    }
}

// Sizes around the writer's chunk and the streams' buffers, into a file and
// onto standard output, must give the writer's markup exactly.
TEST_F(CommandLine, LargerInputsArriveWhole) {
    std::string alphabet = "\r\n \t\\}{abc";
    alphabet += '\0';
    unsigned seed = 7;
    for (std::size_t size : {std::size_t{1023}, std::size_t{1025}, std::size_t{131071},
                             std::size_t{131073}, std::size_t{400000}}) {
        std::string text(size, '\0');
        for (char& c : text) {
            seed = seed * 1103515245u + 12345u;
            c = alphabet[(seed >> 16) % alphabet.size()];
        }
        write_file(at("in.bin"), text);
        for (bool strict : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (strict ? " strict" : " plain"));
            const std::string expected = markup(text, strict);
            std::vector<std::string> arguments = {"--overwrite", "in.bin", "out.kwx"};
            if (strict) arguments.insert(arguments.begin(), "--strict");
            auto result = run(arguments);
            ASSERT_EQ(result.exit_code, 0);
            EXPECT_TRUE(same_bytes(read_file(at("out.kwx")), expected));
            arguments.pop_back();
            result = run(arguments);
            ASSERT_EQ(result.exit_code, 0);
            EXPECT_TRUE(same_bytes(result.out, expected));
        }
    }
}

}  // namespace
}  // namespace genkwx::testing
