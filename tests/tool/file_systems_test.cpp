// The promise about files where systems and situations differ: paths near
// the system's limit, devices, standard output named as the output, and
// signals. What a machine cannot set up is skipped with the reason; Linux's
// own file systems are in linux_file_systems_test.cpp.

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/tool/file_systems.hpp"

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

class FileSystems : public ToolTest {};

TEST_F(FileSystems, PathsNearTheLimit) {
    // Deep folders and a short name, 6 bytes short of the system's limit
    // (4,090 bytes on Linux, 1,018 on macOS): the temporary's longer name
    // beside it must not make a path too long.
    const long path_max = ::pathconf(folder.path().c_str(), _PC_PATH_MAX);
    if (path_max <= 0) GTEST_SKIP() << "the system names no path limit";
    const std::size_t length = static_cast<std::size_t>(path_max) - 6;
    const std::string last = "out.kwx";
    std::string relative;
    while (folder.path().size() + 1 + relative.size() + 201 + last.size() < length) {
        relative += std::string(200, 'd') + "/";
    }
    relative += std::string(length - folder.path().size() - 1 - relative.size() - 1 - last.size(),
                            'e') + "/";
    fs::create_directories(at(relative));
    const std::string name = relative + last;
    ASSERT_EQ(at(name).size(), length);
    write_file(at("in.txt"), "x}");
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        const auto result = run({"--overwrite", "in.txt", at(name)});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(read_file(at(name)), "x\\}");
        EXPECT_EQ(list_folder(at(relative)), last + "\n");
    }
}

// A loop device over a scratch file, detached again at the end.
class loop_device {
public:
    explicit loop_device(const std::string& backing) {
        write_file(backing, std::string(64 * 1024, 'b'));
        const std::string command = "losetup --find --show " + backing + " 2>/dev/null";
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, p) != nullptr) name_ = line;
            ::pclose(p);
        }
        while (!name_.empty() && (name_.back() == '\n' || name_.back() == ' ')) name_.pop_back();
    }
    ~loop_device() {
        if (!name_.empty()) shell("losetup -d " + name_);
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

TEST_F(FileSystems, DeviceThatIsTheInputIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "device nodes and loop devices need root";
    struct stat null_status;
    ASSERT_EQ(::stat("/dev/null", &null_status), 0);
    if (::mknod(at("null-twin").c_str(), S_IFCHR | 0666, null_status.st_rdev) != 0) {
        GTEST_SKIP() << "this file system takes no device nodes";
    }
    std::vector<std::vector<std::string>> cases = {{"/dev/null", "null-twin"}};
    const loop_device loop(at("backing.img"));
    struct stat loop_status;
    if (!loop.name().empty() && ::stat(loop.name().c_str(), &loop_status) == 0 &&
        ::mknod(at("loop-twin").c_str(), S_IFBLK | 0600, loop_status.st_rdev) == 0) {
        cases.push_back({loop.name(), loop.name()});
        cases.push_back({loop.name(), "loop-twin"});
    } else {
        std::printf("no loop device here (losetup): block devices not tried\n");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        const auto result = run({"--overwrite", c[0], c[1]});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Error: output file is the input file " + c[0]}));
        EXPECT_EQ(result.out, "");
    }
    if (cases.size() > 1) {
        // Onto it through standard output, as `genkwx /dev/loopN > /dev/loopN`.
        process_options options;
        options.output_file = loop.name();
        options.append_output = true;
        const auto result = run({loop.name()}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  lines({banner, "Error: standard output is the input file " + loop.name()}));
        EXPECT_EQ(read_file(at("backing.img")), std::string(64 * 1024, 'b'));
    }
}

TEST_F(FileSystems, StandardOutputNamedAsTheOutput) {
    write_file(at("in.txt"), "new}\n");
    const std::string expected = markup("new}\n", false);
    for (const std::string name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1", "cap.txt"}) {
        SCOPED_TRACE(name);
        if (name[0] == '/' && ::access(fs::path(name).parent_path().c_str(), F_OK) != 0) {
            std::printf("no %s here: not tried\n", name.c_str());
            continue;
        }
        write_file(at("cap.txt"), "before\n");
        const ino_t inode = inode_of(at("cap.txt"));
        process_options options;
        options.output_file = at("cap.txt");
        options.append_output = true;
        const auto result = run({"in.txt", name}, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, lines({banner}));
        // At its position, not truncated, not replaced, no status line.
        EXPECT_EQ(read_file(at("cap.txt")), "before\n" + expected);
        EXPECT_EQ(inode_of(at("cap.txt")), inode);
    }
    const auto result = run({"in.txt", "/dev/stdout"});  // a pipe
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(entries(), "cap.txt\nin.txt\n");
}

// Blocked on the status line, the named temporary is there; any signal
// that ends the tool must remove it.
TEST_F(FileSystems, EveryEndingSignalRemovesTheTemporary) {
    write_file(at("in.txt"), "new}");
    write_file(at("old.kwx"), "old");
    const std::string before = entries();
    std::vector<int> signals = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM};
#ifdef SIGRTMIN
    signals.push_back(SIGRTMIN + 1);  // real-time signals, where the system has them
#endif
    for (const int signal_number : signals) {
        SCOPED_TRACE(signal_number);
        EXPECT_EQ(signal_while_status_line_blocked({"--overwrite", "in.txt", "old.kwx"},
                                                   folder.path(), signal_number,
                                                   [&] { return entries() != before; }),
                  signal_number);
        EXPECT_EQ(entries(), before);
        EXPECT_EQ(read_file(at("old.kwx")), "old");
    }
}

}  // namespace
}  // namespace genkwx::testing

#endif
