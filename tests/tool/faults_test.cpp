// Faults a user can run into: full disks, size limits, closed or broken
// standard output, links, permissions, pipes. Whatever happens, the tool says
// so, exits 1 and loses nothing.

#ifndef _WIN32

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>

#include "tests/tool/tool_fixture.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode & 07777);
}

class Faults : public ToolTest {
protected:
    // Large enough to pass any size limit below and every stream buffer.
    const std::string big_text = [] {
        std::string s;
        while (s.size() < (1u << 20)) s += "line {with} \\escapes\\\n\t  indented\r\n";
        return s;
    }();
};

TEST_F(Faults, SizeLimitLeavesNothingBehind) {
    write_file(at("in.txt"), big_text);
    write_file(at("old.kwx"), "old content");
    struct limit_case {
        const char* name;
        std::vector<std::string> arguments;
        std::string failing_name;
    };
    const std::vector<limit_case> cases = {
        {"new output", {"in.txt", "new.kwx"}, "new.kwx"},
        {"new output, strict", {"--strict", "in.txt", "new.kwx"}, "new.kwx"},
        {"replacing", {"--overwrite", "in.txt", "old.kwx"}, "old.kwx"},
        {"replacing, strict", {"--overwrite", "--strict", "in.txt", "old.kwx"}, "old.kwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_options options;
        options.file_size_limit = 256 * 1024;
        const auto result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write output file " + c.failing_name}));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(at("old.kwx")), "old content");
        EXPECT_EQ(entries(), "in.txt\nold.kwx\n");
    }
}

TEST_F(Faults, FullDevice) {
    write_file(at("in.txt"), "x}");
    auto result = run({"--overwrite", "in.txt", "/dev/full"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Can't write output file /dev/full"}));
    EXPECT_EQ(result.out, "");

    for (bool strict : {false, true}) {
        process_options options;
        options.output_file = "/dev/full";
        std::vector<std::string> arguments = {"in.txt"};
        if (strict) arguments.insert(arguments.begin(), "--strict");
        result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write to standard output"}));
    }
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        process_options options;
        options.output_file = "/dev/full";
        result = run({option}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't write to standard output"}));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(Faults, DevicesAreWrittenInPlace) {
    write_file(at("in.txt"), "x}");
    const auto result = run({"--overwrite", "in.txt", "/dev/null"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, lines({"GenKWX: creating file [/dev/null]"}));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Faults, LinkedOutputStaysALink) {
    write_file(at("in.txt"), "new}");
    fs::create_directory(at("elsewhere"));
    write_file(at("elsewhere/target.kwx"), "old");
    fs::create_symlink("elsewhere/target.kwx", at("link.kwx"));

    const auto result = run({"--overwrite", "in.txt", "link.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(at("link.kwx")));
    EXPECT_EQ(fs::read_symlink(at("link.kwx")), "elsewhere/target.kwx");
    EXPECT_EQ(read_file(at("elsewhere/target.kwx")), "new\\}");
    EXPECT_EQ(entries(), "elsewhere\nin.txt\nlink.kwx\n");
    EXPECT_EQ(list_folder(at("elsewhere")), "target.kwx\n");
}

TEST_F(Faults, InputUnderAnotherNameIsRefused) {
    const std::string text = "keep me}";
    write_file(at("in.txt"), text);
    fs::create_symlink("in.txt", at("soft.txt"));
    fs::create_hard_link(at("in.txt"), at("hard.txt"));
    for (const std::string output : {"soft.txt", "hard.txt"}) {
        SCOPED_TRACE(output);
        const auto result = run({"--overwrite", "in.txt", output});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Error: output file is the input file"}));
        EXPECT_EQ(read_file(at("in.txt")), text);
    }
    const auto result = run({"--overwrite", "soft.txt", "hard.txt"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(at("in.txt")), text);
}

TEST_F(Faults, StandardOutputOntoTheInputIsRefused) {
    // genkwx in.txt >> in.txt would read its own markup back until the disk
    // is full.
    const std::string text = "grow}\n";
    write_file(at("in.txt"), text);
    process_options options;
    options.output_file = at("in.txt");
    options.append_output = true;
    const auto result = run({"in.txt"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Error: output file is the input file"}));
    EXPECT_EQ(read_file(at("in.txt")), text);
}

TEST_F(Faults, ReplacedFileKeepsItsPermissionBits) {
    write_file(at("in.txt"), "x");
    const std::vector<std::string> arguments = {"--overwrite", "in.txt", "out.kwx"};
    for (unsigned mode : {0640u, 0600u, 0755u, 0604u}) {
        SCOPED_TRACE(mode);
        write_file(at("out.kwx"), "old");
        ASSERT_EQ(::chmod(at("out.kwx").c_str(), mode), 0);
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(at("out.kwx")), "x");
        EXPECT_EQ(mode_of(at("out.kwx")), mode);
    }
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

TEST_F(Faults, ReadOnlyOutputStaysProtected) {
    // Replacing through a temporary file needs only the folder to be
    // writable; a file its owner made read-only must still be refused.
    write_file(at("in.txt"), "x");
    write_file(at("out.kwx"), "old");
    ASSERT_EQ(::chmod(at("out.kwx").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    process_options options;
    options.unprivileged = true;  // root may write any file
    const auto result = run({"--overwrite", "in.txt", "out.kwx"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Can't open output file out.kwx"}));
    EXPECT_EQ(read_file(at("out.kwx")), "old");
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

TEST_F(Faults, FolderThatTakesNoNewFileIsWrittenInPlace) {
    // The user may write the file but not add one beside it: the markup goes
    // into the file itself, as it always could.
    write_file(at("in.txt"), "x}");
    write_file(at("out.kwx"), "old");
    ASSERT_EQ(::chmod(at("out.kwx").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    process_options options;
    options.unprivileged = true;
    const auto result = run({"--overwrite", "in.txt", "out.kwx"}, options);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, lines({banner}));
    EXPECT_EQ(read_file(at("out.kwx")), "x\\}");
    EXPECT_EQ(entries(), "in.txt\nout.kwx\n");
}

TEST_F(Faults, PipeAsInput) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        process_options options;
        options.pipe_input = true;
        options.input_bytes = big_text;
        std::vector<std::string> arguments = {"/dev/stdin"};
        if (strict) arguments.insert(arguments.begin(), "--strict");
        auto result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out == markup(big_text, strict));

        arguments.insert(arguments.begin(), "--overwrite");
        arguments.push_back("out.kwx");
        result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(read_file(at("out.kwx")) == markup(big_text, strict));
    }
}

TEST_F(Faults, FailedReadIsReportedAndLeavesNothing) {
    // Opens fine, fails on the first read.
    const std::string unreadable = "/proc/self/mem";
    write_file(at("old.kwx"), "old");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{unreadable}, {unreadable, "new.kwx"},
          {"--overwrite", unreadable, "old.kwx"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Can't read input file " + unreadable}));
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(read_file(at("old.kwx")), "old");
    EXPECT_EQ(entries(), "old.kwx\n");
}

// Starts the tool reading from a pipe that the test holds open, waits until
// its output exists in `folder`, then stops it with `signal_number`.
int interrupt_midway(const std::vector<std::string>& arguments, const std::string& folder,
                     const std::string& before, int signal_number) {
    int input[2];
    if (::pipe(input) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[0]);
        ::close(input[1]);
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    const std::string some = "some text}\n";
    if (::write(input[1], some.data(), some.size()) < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (list_folder(folder) == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(input[1]);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(Faults, InterruptedRunLeavesNothingBehind) {
    write_file(at("old.kwx"), "old");
    struct interrupt_case {
        const char* name;
        std::vector<std::string> arguments;
        int signal_number;
    };
    const std::vector<interrupt_case> cases = {
        {"new output, SIGTERM", {tool_path, "/dev/stdin", "new.kwx"}, SIGTERM},
        {"new output, SIGINT", {tool_path, "/dev/stdin", "new.kwx"}, SIGINT},
        {"replacing, SIGTERM", {tool_path, "--overwrite", "/dev/stdin", "old.kwx"}, SIGTERM},
        {"replacing, SIGHUP", {tool_path, "--overwrite", "/dev/stdin", "old.kwx"}, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = entries();
        // The tool dies of the signal, as a tool should, after cleaning up.
        EXPECT_EQ(interrupt_midway(c.arguments, folder.path(), before, c.signal_number),
                  c.signal_number);
        EXPECT_EQ(entries(), "old.kwx\n");
        EXPECT_EQ(read_file(at("old.kwx")), "old");
    }
}

}  // namespace
}  // namespace genkwx::testing

#endif
