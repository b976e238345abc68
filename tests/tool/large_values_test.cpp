// Files whose sizes or times do not fit 32 bits. A 32-bit build must open,
// read and write them like any other (64-bit offsets and times throughout).

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>

#include "tests/tool/tool_fixture.hpp"

namespace genkwx::testing {
namespace {

constexpr std::uint64_t two_gib = std::uint64_t{1} << 31;

// The bytes of `path` from `offset` to its end.
std::string read_tail(const std::string& path, std::uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "(cannot open)";
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return bytes;
}

std::uint64_t size_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

class LargeValues : public ToolTest {};

// A sparse input whose only data lies past 2 GiB must open and be read to its
// end. Its markup, over 2 GiB, goes into an output with a second link, which
// is rewritten in place: the way that takes every offset and size past 2 GiB
// to the system (the temporary, room reserved in the file, its new length).
TEST_F(LargeValues, InputAndOutputPastTwoGiB) {
    const std::string text = "past 2 GiB: {braces} \\ and \\}\n\tthe end";
    const std::uint64_t size = two_gib + (std::uint64_t{64} << 10);
    const std::uint64_t text_at = size - text.size() - 100;

    const std::string input = at("in.txt");
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                      ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(text_at)) ==
                          static_cast<ssize_t>(text.size());
    struct stat st;
    const bool sparse = ::fstat(fd, &st) == 0 &&
                        static_cast<std::uint64_t>(st.st_blocks) * 512 < (std::uint64_t{16} << 20);
    ::close(fd);
    if (!made) GTEST_SKIP() << "the file system takes no file of " << size << " bytes";
    if (!sparse) GTEST_SKIP() << "the file system keeps no sparse files";
    struct statvfs fs;
    // Two outputs at once: the file and its temporary while it is rewritten.
    const std::uint64_t needed = 2 * size + (std::uint64_t{512} << 20);
    if (::statvfs(folder.path().c_str(), &fs) != 0 ||
        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < needed) {
        GTEST_SKIP() << "less than " << (needed >> 20) << " MiB free for the outputs";
    }

    // Plain markup is byte by byte, so the output's tail is the markup of the
    // input's tail, from a point inside the zeros.
    const std::uint64_t tail_from = text_at - 1000;
    const std::string input_tail = read_tail(input, tail_from);
    ASSERT_EQ(input_tail.size(), size - tail_from);
    const std::string expected_tail = markup(input_tail, false);
    const std::uint64_t expected_size = tail_from + expected_tail.size();

    write_file(at("out.kwx"), "old content");
    ASSERT_EQ(::link(at("out.kwx").c_str(), at("twin.kwx").c_str()), 0);
    const auto result = run({"--overwrite", "in.txt", "out.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, lines({banner}));
    ASSERT_EQ(size_of(at("twin.kwx")), expected_size);
    EXPECT_TRUE(same_bytes(read_tail(at("twin.kwx"), tail_from), expected_tail));
    EXPECT_EQ(entries(), "in.txt\nout.kwx\ntwin.kwx\n");
}

// Times past January 2038 do not fit a 32-bit time_t; such a file must still
// open, as the input and as the output it replaces.
TEST_F(LargeValues, FilesDatedPast2038) {
    write_file(at("in.txt"), "dated}");
    write_file(at("old.kwx"), "old");
    const timespec year_2100[2] = {{4102444800, 0}, {4102444800, 0}};
    for (const char* name : {"in.txt", "old.kwx"}) {
        if (::utimensat(AT_FDCWD, at(name).c_str(), year_2100, 0) != 0) {
            GTEST_SKIP() << "the file system keeps no times past 2038";
        }
    }
    const auto result = run({"--overwrite", "in.txt", "old.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, lines({banner}));
    EXPECT_EQ(read_file(at("old.kwx")), "dated\\}");
}

}  // namespace
}  // namespace genkwx::testing

#endif
