#include "tests/support/process.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "tests/support/scratch.hpp"

namespace genkwx::testing {

namespace {

// Closes a handle when the scope ends.
class handle {
public:
    handle() = default;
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
    if (n == 0 || n > sizeof folder || GetTempFileNameA(folder, "gkc", 0, name) == 0) {
        throw std::runtime_error("cannot create a capture file");
    }
    return name;
}

// One argument as the C run-time's command-line parser reads it back: quoted
// only when it must be, so that wildcards in a plain argument stay open to
// expansion, as they are when typed into a shell.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only in front of a quote.
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    text += '"';
    return text;
}

}  // namespace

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
        const DWORD room = static_cast<DWORD>(options.input_bytes.size() + 4096);
        if (!CreatePipe(&reader, &writer, &attributes, room)) throw std::runtime_error("pipe");
        input.reset(reader);
        input_writer.reset(writer);
        SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    } else {
        input.reset(open_inheritable(options.input_file.empty() ? "NUL" : options.input_file,
                                     GENERIC_READ, OPEN_EXISTING));
    }

    handle redirected;
    if (!options.close_output && !options.output_file.empty()) {
        redirected.reset(open_inheritable(options.output_file, GENERIC_WRITE, CREATE_ALWAYS));
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = options.close_output ? nullptr
                         : redirected.get() != nullptr ? redirected.get()
                                                       : out.get();
    startup.hStdError = err.get();

    std::vector<char> writable(command_line.begin(), command_line.end());
    writable.push_back('\0');
    PROCESS_INFORMATION info{};
    const char* folder = options.working_folder.empty() ? nullptr : options.working_folder.c_str();
    if (!CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder, &startup, &info)) {
        throw std::runtime_error("cannot start " + program);
    }
    handle process(info.hProcess);
    handle thread(info.hThread);
    // The child holds its own copies now.
    input.reset();
    redirected.reset();
    out.reset();
    err.reset();

    if (options.pipe_input) {
        const char* p = options.input_bytes.data();
        std::size_t left = options.input_bytes.size();
        while (left != 0) {
            DWORD written = 0;
            const DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
            if (!WriteFile(input_writer.get(), p, chunk, &written, nullptr) || written == 0) break;
            p += written;
            left -= written;
        }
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
