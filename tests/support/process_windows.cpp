/*
 * Runs a program to its end on Windows and returns its exit code and captured output. run_process
 * builds one command line from the arguments, opens handles for the three standard streams, starts
 * the process, closes its own copies of those handles, feeds the input pipe, and only then waits
 * and reads the capture files. Handles held in the small scope objects are closed even when an
 * exception leaves the function. Under Wine, the output handle can be replaced by one made from
 * its Unix descriptor.
 */
#include "tests/support/process.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch.hpp"

namespace genkwx::testing {

namespace {

// Closes a handle when the scope ends.
class handle {
public:
    handle() = default;
    // INVALID_HANDLE_VALUE becomes null here and in reset, so null is the one empty value and
    // closing needs a single test.
    explicit handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_ = nullptr;
};

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

HANDLE open_inheritable(const std::string& name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE h = CreateFileA(name.c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &attributes, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + name);
    return h;
}

std::string capture_name() {
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    // GetTempPathA returns the size it needs when the buffer is too small, hence the check against
    // sizeof folder. GetTempFileNameA, given 0, picks an unused name and creates the file, which
    // the caller deletes.
    if (n == 0 || n > sizeof folder || GetTempFileNameA(folder, "gkc", 0, name) == 0) {
        throw std::runtime_error("cannot create a capture file");
    }
    return name;
}

// One argument as the C run-time's command-line parser reads it back: quoted
// only when it must be, so that wildcards in a plain argument stay open to
// expansion, as they are when typed into a shell.
std::string quoted(const std::string& argument) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        // Backslashes are only counted until the next character shows what they mean: one before a
        // quote comes out as 1 * 2 + 1 = 3 and then the quote, two before a letter stay two.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only in front of a quote.
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote follows, so a trailing run doubles: one becomes two and is read back as
    // one, where a single one would escape the quote.
    text.append(backslashes * 2, '\\');
    text += '"';
    return text;
}

// Wine's own exports, absent on Windows.
using handle_to_fd_call = LONG(CDECL*)(HANDLE, unsigned int, int*, unsigned int*);
using fd_to_handle_call = LONG(CDECL*)(int, unsigned int, unsigned int, HANDLE*);

template <typename Call>
Call wine_call(const char* name) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// A new inheritable handle on the Unix descriptor behind `h`.
HANDLE from_unix(HANDLE h, DWORD access) {
    const auto to_fd = wine_call<handle_to_fd_call>("wine_server_handle_to_fd");
    const auto to_handle = wine_call<fd_to_handle_call>("wine_server_fd_to_handle");
    int fd = -1;
    unsigned int options = 0;
    HANDLE remade = nullptr;
    const unsigned int inherit = 0x2;  // OBJ_INHERIT
    // The null checks come first, so neither function is called unless both exist. Each returns 0
    // for success.
    if (to_fd == nullptr || to_handle == nullptr || to_fd(h, access, &fd, &options) != 0 ||
        to_handle(fd, access, inherit, &remade) != 0) {
        throw std::runtime_error("cannot remake a handle from its Unix descriptor");
    }
    return remade;
}

}  // namespace

std::string unprivileged_runs_unavailable(const std::string&) {
    return "";  // the option means nothing here
}

bool can_redirect_from_unix() {
    return wine_call<fd_to_handle_call>("wine_server_fd_to_handle") != nullptr;
}

process_result run_process(const std::vector<std::string>& arguments,
                           const process_options& options) {
    if (arguments.empty()) throw std::invalid_argument("run_process: no program");

    // The program name is read without escapes: only quotes delimit it.
    const std::string& program = arguments[0];
    std::string command_line =
        program.find_first_of(" \t") == std::string::npos ? program : '"' + program + '"';
    for (std::size_t i = 1; i < arguments.size(); ++i) command_line += ' ' + quoted(arguments[i]);

    const std::string out_name = capture_name();
    const std::string err_name = capture_name();
    handle out(open_inheritable(out_name, GENERIC_WRITE, CREATE_ALWAYS));
    handle err(open_inheritable(err_name, GENERIC_WRITE, CREATE_ALWAYS));

    handle input, input_writer;
    if (options.pipe_input) {
        SECURITY_ATTRIBUTES attributes = inheritable();
        HANDLE reader = nullptr, writer = nullptr;
        // Asks for room for all of input_bytes, so that sending them need not wait for a program
        // slow to read; 10 bytes ask for 4106.
        const DWORD room = static_cast<DWORD>(options.input_bytes.size() + 4096);
        if (!CreatePipe(&reader, &writer, &attributes, room)) throw std::runtime_error("pipe");
        input.reset(reader);
        input_writer.reset(writer);
        // The program must not inherit the write end: with its own copy open, it would never see
        // the end of its input.
        SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    } else {
        input.reset(open_inheritable(options.input_file.empty() ? "NUL" : options.input_file,
                                     GENERIC_READ, OPEN_EXISTING));
    }

    handle redirected;
    if (options.output_reader_gone) {
        SECURITY_ATTRIBUTES attributes = inheritable();
        HANDLE reader = nullptr, writer = nullptr;
        if (!CreatePipe(&reader, &writer, &attributes, 0)) throw std::runtime_error("pipe");
        CloseHandle(reader);
        redirected.reset(writer);
    } else if (!options.close_output && !options.output_file.empty()) {
        if (!options.append_output) {
            redirected.reset(open_inheritable(options.output_file, GENERIC_WRITE, CREATE_ALWAYS));
        } else {
            // As a shell opens the file for ">>".
            const DWORD access = options.append_access_only ? FILE_APPEND_DATA | SYNCHRONIZE
                                                            : GENERIC_WRITE;
            // OPEN_ALWAYS keeps what the file holds, where CREATE_ALWAYS above empties it. The
            // position is then moved to the end, and the program inherits it with the handle.
            redirected.reset(open_inheritable(options.output_file, access, OPEN_ALWAYS));
            SetFilePointer(redirected.get(), 0, nullptr, FILE_END);
        }
        // from_unix runs before reset closes the old handle, which it still needs to find the
        // descriptor.
        if (options.output_from_unix) redirected.reset(from_unix(redirected.get(), GENERIC_WRITE));
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = options.close_output ? nullptr
                         : redirected.get() != nullptr ? redirected.get()
                                                       : out.get();
    startup.hStdError = err.get();

    // CreateProcessA takes the command line as a writable, null-terminated buffer, so it gets a
    // copy.
    std::vector<char> writable(command_line.begin(), command_line.end());
    writable.push_back('\0');
    PROCESS_INFORMATION info{};
    const char* folder = options.working_folder.empty() ? nullptr : options.working_folder.c_str();
    // Wine, busy with many processes at once, now and then fails a start
    // that succeeds a moment later; the tool itself is not involved yet.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt != 0) Sleep(200);
        // With the path given as application name, Windows neither searches for the program nor
        // splits the command line to find it. TRUE lets the inheritable handles through.
        started = CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, folder, &startup, &info) != 0;
        if (!started) error = GetLastError();
    }
    if (!started) {
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) +
                                 ")");
    }
    handle process(info.hProcess);
    handle thread(info.hThread);
    // The child holds its own copies now.
    input.reset();
    redirected.reset();
    out.reset();
    err.reset();

    if (options.pipe_input) {
        bool open = true;
        for (std::uint64_t round = 0; open && round <= options.repeat_count; ++round) {
            const std::string& bytes = round == 0 ? options.input_bytes : options.repeated_input;
            const char* p = bytes.data();
            std::size_t left = bytes.size();
            while (left != 0) {
                DWORD written = 0;
                // WriteFile counts in a DWORD, so long input goes in pieces: 150000 bytes as
                // 65536, 65536 and 18928.
                const DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
                // Fails once the program has closed its read end, since the test's own copy of
                // that end was closed after the start; with it open, the write could block for
                // ever.
                if (!WriteFile(input_writer.get(), p, chunk, &written, nullptr) || written == 0) {
                    open = false;
                    break;
                }
                p += written;
                left -= written;
            }
        }
        // Closed before the wait, so a program reading to the end of its input can finish;
        // otherwise both sides would wait for each other.
        input_writer.reset();
    }

    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);

    process_result result;
    // Exception codes (0xC0000005 and the like) mark a process that crashed.
    result.exit_code = code >= 0xC0000000u ? -1 : static_cast<int>(code);
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    DeleteFileA(out_name.c_str());
    DeleteFileA(err_name.c_str());
    return result;
}

}  // namespace genkwx::testing
