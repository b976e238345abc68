// What only a Windows build shows: the run-time's wildcard expansion of the
// command line, full paths with a drive, and the text mode of the standard
// streams next to markup that must leave standard output byte for byte.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>

#include <filesystem>

#include "tests/tool/tool_fixture.hpp"

namespace genkwx::testing {
namespace {

// The test's own answer from the system, to hold the tool's against.
std::string system_full_path(const std::string& name) {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetFullPathNameA(name.c_str(), sizeof buffer, buffer, nullptr);
    return n == 0 || n >= sizeof buffer ? std::string() : std::string(buffer, n);
}

using Wildcards = ToolTest;

TEST_F(Wildcards, PatternMatchingOneFileArrivesAsItsName) {
    std::filesystem::create_directory(at("sub"));
    write_file(at("only.txt"), "a\\b}");
    write_file(at("sub") + "\\inner.txt", "in }sub");
    write_file(at("other.dat"), "not this");
    struct pattern_case {
        std::string pattern;
        std::string out;
    };
    const std::vector<pattern_case> cases = {
        {"*.txt", "a\\\\b\\}"},
        {"onl?.txt", "a\\\\b\\}"},
        {"o*.t?t", "a\\\\b\\}"},
        {"sub\\*.txt", "in \\}sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto result = run({c.pattern});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, lines({banner}));
    }
}

TEST_F(Wildcards, PatternMatchingNothingArrivesAsWritten) {
    write_file(at("in.txt"), "x");
    expect_refusals({
        {{"*.zzz"}, lines({banner, "Can't open input file *.zzz"})},
        {{"in?.txt"}, lines({banner, "Can't open input file in?.txt"})},
        {{"nowhere\\*.txt"}, lines({banner, "Can't open input file nowhere\\*.txt"})},
        // No file can bear the name, so the output cannot be made.
        {{"in.txt", "*.kwx"}, lines({banner, "Can't open output file *.kwx"})},
    });
    EXPECT_EQ(entries(), "in.txt\n");
}

TEST_F(Wildcards, SecondMatchBecomesTheOutputName) {
    write_file(at("a.txt"), "first}");
    write_file(at("b.txt"), "second}");

    auto result = run({"*.txt"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Error: output file already exists. Try to use --overwrite"}));

    // The order of the matches is the file system's: either file may be the
    // input, and the other then holds its markup.
    result = run({"--overwrite", "*.txt"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const bool a_first = read_file(at("a.txt")) == "first}";
    const std::string input = a_first ? "a.txt" : "b.txt";
    const std::string output = a_first ? "b.txt" : "a.txt";
    EXPECT_EQ(read_file(at(input)), a_first ? "first}" : "second}");
    EXPECT_EQ(read_file(at(output)), a_first ? "first\\}" : "second\\}");
    EXPECT_EQ(result.out,
              "GenKWX: creating file [" + system_full_path(at(output)) + "]\r\n");
    EXPECT_EQ(entries(), "a.txt\nb.txt\n");
}

using WindowsPaths = ToolTest;

TEST_F(WindowsPaths, StatusLineNamesTheFileWithItsDrive) {
    write_file(at("in.txt"), "x");
    std::filesystem::create_directory(at("sub"));
    const std::string here = system_full_path(folder.path());
    ASSERT_GE(here.size(), 3u);
    ASSERT_EQ(here.substr(1, 2), ":\\") << here;

    struct name_case {
        std::string output;  // as given on the command line
        std::string named;   // as the status line must name it
    };
    const std::vector<name_case> cases = {
        {"plain.kwx", here + "\\plain.kwx"},
        {"sub/forward.kwx", here + "\\sub\\forward.kwx"},
        {".\\sub\\..\\dots.kwx", here + "\\dots.kwx"},
        {"sub\\\\doubled.kwx", here + "\\sub\\doubled.kwx"},
        {here + "\\sub\\absolute.kwx", here + "\\sub\\absolute.kwx"},
        // Rooted without a drive: the current drive's root.
        {here.substr(2) + "\\rooted.kwx", here + "\\rooted.kwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto result = run({"in.txt", c.output});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "GenKWX: creating file [" + c.named + "]\r\n");
        EXPECT_EQ(read_file(c.named), "x");
    }
}

using StandardStreams = ToolTest;

// Messages are text: every line ends in CR LF, as any console program's do.
TEST_F(StandardStreams, MessagesUseTheConsolesLineEnds) {
    write_file(at("in.txt"), "line\n");
    auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "GenKWX 1.0 - plain text to KWX markup converter\r\n"
              "Converts input text file to KWX file\r\n"
              "Usage: " + tool_path + " [options] inputfile [outputfile]\r\n"
              "Options:\r\n"
              "     --overwrite          Overwrite output file\r\n"
              "     --strict             Generate KWX file with strict input formatting\r\n");

    result = run({"in.txt", "out.kwx"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "GenKWX 1.0 - plain text to KWX markup converter\r\n");
    EXPECT_EQ(result.out, "GenKWX: creating file [" + system_full_path(at("out.kwx")) + "]\r\n");
    // The file itself is markup, untouched by any text mode.
    EXPECT_EQ(read_file(at("out.kwx")), "line\n");
}

// A device is written in place, never replaced through a file beside it.
TEST_F(WindowsPaths, DeviceOutputIsWrittenInPlace) {
    write_file(at("in.txt"), "x}");
    auto result = run({"in.txt", "NUL"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, lines({banner, "Error: output file already exists. Try to use --overwrite"}));

    result = run({"--overwrite", "in.txt", "NUL"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "GenKWX: creating file [" + system_full_path("NUL") + "]\r\n");
    EXPECT_EQ(entries(), "in.txt\n");
}

// genkwx grow.txt >> grow.txt, the redirection made by the parent: the tool
// must see that standard output is its input, however the handle was opened,
// or it would read its own markup until the disk is full. A file that is not
// the input takes the markup.
TEST_F(StandardStreams, AppendingOntoTheInputIsRefused) {
    struct append_case {
        const char* name;
        bool append_only;
        bool from_unix;
    };
    const std::vector<append_case> cases = {
        {"write access", false, false},
        {"append access alone", true, false},
        {"a Unix shell's redirection under Wine", false, true},
    };
    const std::string text = "grow}\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.from_unix && !can_redirect_from_unix()) continue;
        write_file(at("grow.txt"), text);
        write_file(at("log.kwx"), "before\n");
        process_options options;
        options.output_file = at("grow.txt");
        options.append_output = true;
        options.append_access_only = c.append_only;
        options.output_from_unix = c.from_unix;
        auto result = run({"grow.txt"}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, lines({banner, "Error: output file is the input file"}));
        EXPECT_EQ(read_file(at("grow.txt")), text);

        options.output_file = at("log.kwx");
        result = run({"grow.txt"}, options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(read_file(at("log.kwx")), "before\ngrow\\}\n");
    }
}

// Rewriting an existing file keeps the file: a second hard link sees the
// new markup.
TEST_F(WindowsPaths, HardLinkedOutputIsRewrittenInPlace) {
    write_file(at("in.txt"), "new}");
    write_file(at("out.kwx"), "old content");
    ASSERT_TRUE(CreateHardLinkA(at("twin.kwx").c_str(), at("out.kwx").c_str(), nullptr));
    const auto result = run({"--overwrite", "in.txt", "out.kwx"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(at("out.kwx")), "new\\}");
    EXPECT_EQ(read_file(at("twin.kwx")), "new\\}");
    EXPECT_EQ(entries(), "in.txt\nout.kwx\ntwin.kwx\n");
}

// The bytes of a file's access list; empty when it cannot be read.
std::string access_list_of(const std::string& name) {
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::string();
    }
    std::string bytes = access == nullptr ? std::string("none")
                                          : std::string(reinterpret_cast<const char*>(access),
                                                        access->AclSize);
    LocalFree(descriptor);
    return bytes;
}

// Gives the file an access list of its own: everyone may do anything, and
// nothing is inherited from the folder.
bool set_own_access_list(const std::string& name) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        return false;
    }
    EXPLICIT_ACCESSA entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    PACL access = nullptr;
    bool done = SetEntriesInAclA(1, &entry, nullptr, &access) == ERROR_SUCCESS;
    std::string writable = name;
    done = done && SetNamedSecurityInfoA(writable.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION |
                                             PROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, access, nullptr) == ERROR_SUCCESS;
    if (access != nullptr) LocalFree(access);
    FreeSid(everyone);
    return done;
}

std::uint64_t file_index_of(const std::string& name) {
    const HANDLE h = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return known ? (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// A file with an access list of its own keeps it: a new file put in its
// place would get the folder's, so the markup is copied into it instead.
TEST_F(WindowsPaths, OutputWithItsOwnAccessListKeepsIt) {
    write_file(at("in.txt"), "new}");
    write_file(at("plain.kwx"), "old content");
    write_file(at("guarded.kwx"), "old content");
    ASSERT_TRUE(set_own_access_list(at("guarded.kwx")));
    const std::string guarded = access_list_of(at("guarded.kwx"));
    if (guarded == access_list_of(at("plain.kwx"))) {
        GTEST_SKIP() << "the file system keeps no access lists of files";
    }
    const std::uint64_t index = file_index_of(at("guarded.kwx"));
    const auto result = run({"--overwrite", "in.txt", "guarded.kwx"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(at("guarded.kwx")), "new\\}");
    EXPECT_EQ(access_list_of(at("guarded.kwx")), guarded);
    EXPECT_EQ(file_index_of(at("guarded.kwx")), index);
    EXPECT_EQ(entries(), "guarded.kwx\nin.txt\nplain.kwx\n");
}

struct line_end_case {
    const char* name;
    std::string text;
};

void PrintTo(const line_end_case& c, std::ostream* os) { *os << c.name; }

class MarkupOnStandardOutput : public ToolTest,
                               public ::testing::WithParamInterface<line_end_case> {};

// Standard output in text mode would turn LF into CR LF and CR LF into
// CR CR LF; while it carries markup it must carry the file's bytes.
TEST_P(MarkupOnStandardOutput, IsTheSameBytesAsTheFile) {
    write_file(at("in.txt"), GetParam().text);
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        std::vector<std::string> options;
        if (strict) options.push_back("--strict");
        const std::string file = strict ? "strict.kwx" : "plain.kwx";

        auto arguments = options;
        arguments.push_back("in.txt");
        const auto onto_output = run(arguments);
        arguments.push_back(file);
        const auto into_file = run(arguments);

        ASSERT_EQ(onto_output.exit_code, 0) << onto_output.err;
        ASSERT_EQ(into_file.exit_code, 0) << into_file.err;
        const std::string expected = markup(GetParam().text, strict);
        EXPECT_EQ(read_file(at(file)), expected);
        EXPECT_EQ(onto_output.out, expected);
        EXPECT_EQ(onto_output.err, "GenKWX 1.0 - plain text to KWX markup converter\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, MarkupOnStandardOutput,
    ::testing::Values(line_end_case{"lf", "one\ntwo\n\n  three\n"},
                      line_end_case{"crlf", "one\r\ntwo\r\n\r\n\tthree\r\n"},
                      line_end_case{"lone_cr", "one\rtwo\r\r three\r"},
                      line_end_case{"mixed", "a\r\n\nb\r\r\nc\n\rd\\}\x1a" "e\r"},
                      // Past the tool's buffers, so the mode holds for every write.
                      line_end_case{"long", std::string(300000, '\n') + "x\r\n"}),
    [](const ::testing::TestParamInfo<line_end_case>& param) { return param.param.name; });

}  // namespace
}  // namespace genkwx::testing
