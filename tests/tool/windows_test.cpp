// What only a Windows build shows: the run-time's wildcard expansion of the
// command line, full paths with a drive, the text mode of the standard
// streams next to markup that must leave standard output byte for byte,
// names beyond any one ANSI code page, a console, and the executable's
// resources.

// Pseudo consoles came with Windows 10 1809.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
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

// What a failure message ends with for one of the system's own codes.
std::string because_system(DWORD code) {
    return ": " +
           platform::describe(std::error_code(static_cast<int>(code), std::system_category()));
}

std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
    return bytes;
}

// The entries of `folder` as the file system names them in UTF-16, written
// as UTF-8: what a user sees in Explorer, whatever any code page makes of it.
std::string wide_entries(const std::string& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((wide(folder) + L"\\*").c_str(), &found);
    std::vector<std::string> names;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(utf8(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + "\n";
    return joined;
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
        {{"*.zzz"},
         lines({banner, "Can't open input file *.zzz" + because(std::errc::invalid_argument)})},
        {{"in?.txt"},
         lines({banner, "Can't open input file in?.txt" + because(std::errc::invalid_argument)})},
        {{"nowhere\\*.txt"},
         lines({banner,
                "Can't open input file nowhere\\*.txt" + because(std::errc::invalid_argument)})},
        // No file can bear the name, so the output cannot be made.
        {{"in.txt", "*.kwx"},
         lines({banner, "Can't open output file *.kwx" + because_system(ERROR_INVALID_NAME)})},
    });
    EXPECT_EQ(entries(), "in.txt\n");
}

// The tool's own run-time expands the patterns, so it knows an output name
// that came from one: `genkwx --overwrite *.txt` with two matches would put
// the first's markup over the second, so a match is never an output, with
// or without --overwrite (which would not help). A name written out stays
// an output whatever pattern the input came from.
TEST_F(Wildcards, AMatchIsNeverTheOutput) {
    write_file(at("a.txt"), "first}");
    write_file(at("b.txt"), "second}");
    write_file(at("out.kwx"), "old");
    const auto refused = [](const std::string& name) {
        return lines({banner, "Error: output file " + name +
                                  " is a wildcard's match, which is never replaced; to convert "
                                  "several files use --output-dir"});
    };
    struct match_case {
        std::vector<std::string> arguments;
        std::vector<std::string> errors;  // any one of them: the matches' order is the system's
    };
    const std::vector<match_case> cases = {
        {{"*.txt"}, {refused("a.txt"), refused("b.txt")}},
        {{"--overwrite", "*.txt"}, {refused("a.txt"), refused("b.txt")}},
        {{"--overwrite", "?.txt"}, {refused("a.txt"), refused("b.txt")}},
        {{"--overwrite", "a.txt", "o*.kwx"}, {refused("out.kwx")}},
        {{"--overwrite", "a.txt", "b.tx?"}, {refused("b.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), result.err), c.errors.end())
            << result.err;
        EXPECT_EQ(read_file(at("a.txt")), "first}");
        EXPECT_EQ(read_file(at("b.txt")), "second}");
        EXPECT_EQ(read_file(at("out.kwx")), "old");
    }

    // Written out, with the input from a pattern.
    auto result = run({"--overwrite", "a*.txt", "out.kwx"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(at("out.kwx")), "first\\}");
    EXPECT_EQ(entries(), "a.txt\nb.txt\nout.kwx\n");
}

// A third match, as `genkwx --overwrite *.txt` gives with three files, is
// refused before any file is opened: the second would be destroyed and the
// third left unconverted.
TEST_F(Wildcards, ThirdMatchIsRefused) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(at(name), name);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--overwrite", "*.txt"}, {"*.txt"}}) {
        SCOPED_TRACE(arguments.front());
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        // The order of the matches is the file system's: any may be third.
        const std::string refused = "Command line parser: unexpected argument ";
        const bool named = result.err == lines({banner, refused + "a.txt"}) ||
                           result.err == lines({banner, refused + "b.txt"}) ||
                           result.err == lines({banner, refused + "c.txt"});
        EXPECT_TRUE(named) << result.err;
    }
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(read_file(at(name)), name);
    EXPECT_EQ(entries(), "a.txt\nb.txt\nc.txt\n");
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
    EXPECT_EQ(result.err,
              lines({banner, "Error: output file already exists. Try to use --overwrite"}));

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
        EXPECT_EQ(result.err, lines({banner, "Error: standard output is the input file grow.txt"}));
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

// Letters outside Latin-1 and any single ANSI code page: German, an em dash,
// Chinese and Japanese.
const std::string overview_name =
    "\xC3\x9C"
    "bersicht\xE2\x80\x94\xE6\xA6\x82\xE8\xA6\x81.txt";  // Übersicht—概要.txt
const std::string result_name =
    "Ergebnis\xE2\x80\x94\xE7\xB5\x90\xE6\x9E\x9C.kwx";     // Ergebnis—結果.kwx
const std::string cjk_folder = "\xE6\xA6\x82\xE8\xA6\x81";  // 概要
const std::string document =
    "\xE3\x83\x89\xE3\x82\xAD\xE3\x83\xA5\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88";  // ドキュメント
const std::string missing_name = "\xE4\xB8\x8D\xE5\x9C\xA8.txt";  // 不在.txt

// The tool runs with UTF-8 as its code page, so its narrow strings carry any
// name whole, from the command line to the file system and the status line.
using UnicodeNames = ToolTest;

TEST_F(UnicodeNames, InputAndOutputNamesArriveWhole) {
    const std::string text = "a\\b}\n\tc\r\n";
    write_file(at(overview_name), text);
    ASSERT_TRUE(CreateDirectoryW(wide(at(cjk_folder)).c_str(), nullptr));
    // Longer than the part of a name that the temporary file beside it keeps,
    // so that part ends inside a character.
    std::string long_name;
    for (int i = 0; i < 5; ++i) long_name += document;
    long_name += "\xE2\x80\x94" + result_name;
    write_file(at(long_name), "old");
    const std::string here = system_full_path(folder.path());

    struct name_case {
        const char* label;
        bool strict;
        std::string output;  // relative to the scratch folder
    };
    const std::vector<name_case> cases = {
        {"plain", false, result_name},
        {"strict", true, cjk_folder + "\\" + result_name},
        {"replacing, long name", true, long_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments = {"--overwrite", overview_name, c.output};
        if (c.strict) arguments.insert(arguments.begin(), "--strict");
        const auto result = run(arguments);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, lines({banner}));
        // Into a file (or pipe) the status line is its UTF-8 bytes.
        EXPECT_EQ(result.out, "GenKWX: creating file [" + here + "\\" + c.output + "]\r\n");
        EXPECT_EQ(read_file(at(c.output)), markup(text, c.strict));
    }
    EXPECT_EQ(wide_entries(folder.path()),
              result_name + "\n" + overview_name + "\n" + long_name + "\n" + cjk_folder + "\n");
    EXPECT_EQ(wide_entries(at(cjk_folder)), result_name + "\n");

    const auto onto_output = run({"--strict", overview_name});
    EXPECT_EQ(onto_output.exit_code, 0) << onto_output.err;
    EXPECT_EQ(onto_output.out, markup(text, true));
}

TEST_F(UnicodeNames, MessagesAndPatternsKeepTheName) {
    write_file(at(overview_name), "}");
    write_file(at(result_name), "keep");
    expect_refusals({
        {{missing_name}, lines({banner, "Can't open input file " + missing_name + no_such_file})},
        {{overview_name, result_name},
         lines({banner, "Error: output file already exists. Try to use --overwrite"})},
        {{overview_name, cjk_folder + "\\" + result_name},
         lines({banner, "Can't open output file " + cjk_folder + "\\" + result_name +
                        because_system(ERROR_FILE_NOT_FOUND)})},
    });
    EXPECT_EQ(read_file(at(result_name)), "keep");

    // The run-time's wildcard expansion finds the name as it is.
    const auto result = run({"*.txt"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "\\}");
}

// Runs the tool as a user at a console does: from a command shell (its stand-in
// console_host) on a pseudo console, whose screen comes back as text with
// terminal controls. Returns what the screen showed, controls removed.
struct console_run {
    int exit_code = -1;
    std::string shown;  // UTF-8
};

std::string without_terminal_controls(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            plain += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7e)) ++i;
        } else if (i + 1 < text.size() && text[i + 1] == ']') {
            while (i < text.size() && text[i] != '\a') ++i;
        } else {
            ++i;
        }
    }
    return plain;
}

console_run run_on_console(const std::string& working_folder,
                           const std::vector<std::string>& arguments,
                           const std::string& awaited) {
    console_run result;
    HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr,
           output_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, nullptr, 0)) return result;
    if (!CreatePipe(&output_read, &output_write, nullptr, 0)) return result;
    HPCON console = nullptr;
    if (FAILED(CreatePseudoConsole(COORD{250, 10}, input_read, output_write, 0, &console))) {
        return result;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list_space(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_space.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                              sizeof console, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;

    std::string command = std::string("\"") + GENKWX_CONSOLE_HOST_PATH + "\" \"" + tool_path + "\"";
    for (const auto& a : arguments) command += " \"" + a + "\"";
    std::wstring writable = wide(command);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE,
                       EXTENDED_STARTUPINFO_PRESENT, nullptr, wide(working_folder).c_str(),
                       &startup.StartupInfo, &info)) {
        WaitForSingleObject(info.hProcess, 30000);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result.exit_code = static_cast<int>(code);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        // The console draws on its own time; wait for the awaited text a while.
        std::string screen;
        for (int round = 0; round < 100; ++round) {
            DWORD available = 0;
            while (PeekNamedPipe(output_read, nullptr, 0, nullptr, &available, nullptr) &&
                   available != 0) {
                char buffer[4096];
                DWORD n = 0;
                if (!ReadFile(output_read, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
                screen.append(buffer, n);
            }
            result.shown = without_terminal_controls(screen);
            if (result.shown.find(awaited) != std::string::npos) break;
            Sleep(50);
        }
    }
    DeleteProcThreadAttributeList(list);
    ClosePseudoConsole(console);
    for (HANDLE h : {input_read, input_write, output_read, output_write}) CloseHandle(h);
    return result;
}

using ConsoleOutput = ToolTest;

// In the console's code page (437 here) the bytes of such a name would show
// other letters; the console's wide call shows it as it is, and the tool
// leaves the code page as the user set it (console_host checks that). The
// usage, several lines in one call, keeps its line ends. Failure messages on
// standard error name files too.
TEST_F(ConsoleOutput, ShowsNamesAsTheyAre) {
    write_file(at(overview_name), "x}");
    struct console_case {
        std::vector<std::string> arguments;
        std::string shown;
        int exit_code;
    };
    const std::vector<console_case> cases = {
        {{overview_name, result_name},
         "GenKWX: creating file [" + system_full_path(folder.path()) + "\\" + result_name +
             "]\r\n",
         0},
        {{"--help"}, help(), 0},
        {{missing_name}, "Can't open input file " + missing_name + no_such_file + "\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const auto result = run_on_console(folder.path(), c.arguments, c.shown);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.shown.find(c.shown), std::string::npos) << result.shown;
    }
    EXPECT_EQ(read_file(at(result_name)), "x\\}");
}

// What the file's properties show, and the settings the manifest asks for:
// both read back from the built executable.
TEST(ToolResources, VersionAndManifest) {
    const std::wstring exe = wide(tool_path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource";
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));

    const std::string version = GENKWX_PROJECT_VERSION;
    DWORD numbers[4] = {};
    {
        std::size_t at_part = 0;
        for (const char* p = version.c_str(); *p != '\0' && at_part < 4; ++at_part) {
            char* end = nullptr;
            numbers[at_part] = static_cast<DWORD>(std::strtoul(p, &end, 10));
            p = *end == '.' ? end + 1 : end;
        }
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (numbers[0] << 16) | numbers[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, (numbers[2] << 16) | numbers[3]);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    struct string_case {
        const wchar_t* key;
        std::string value;  // empty: any text but none
    };
    for (const auto& c : std::vector<string_case>{{L"ProductName", "GenKWX"},
                                                  {L"ProductVersion", version},
                                                  {L"FileVersion", version},
                                                  {L"OriginalFilename", "genkwx.exe"},
                                                  {L"FileDescription", ""}}) {
        SCOPED_TRACE(utf8(c.key));
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + c.key;
        ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                   &length));
        const std::string text = utf8(std::wstring(value, length > 0 ? length - 1 : 0));
        if (c.value.empty()) {
            EXPECT_NE(text, "");
        } else {
            EXPECT_EQ(text, c.value);
        }
    }

    const HMODULE image = LoadLibraryExW(exe.c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, found))),
                               SizeofResource(image, found));
    FreeLibrary(image);
    EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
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
