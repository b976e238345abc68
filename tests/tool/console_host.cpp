// Stands where a command shell would: started on a console, it runs the
// command line that follows its own name with standard output on that
// console, as cmd.exe does, and ends with the command's exit status. The
// console is set to code page 437, in which few names can be written; a
// command that changed it ends with status 99.

#include <windows.h>

#include <cwchar>

int wmain() {
    // The command follows this program's name, which is quoted or has no blank.
    const wchar_t* rest = GetCommandLineW();
    const wchar_t end_of_name = *rest == L'"' ? L'"' : L' ';
    if (*rest == L'"') ++rest;
    while (*rest != L'\0' && *rest != end_of_name) ++rest;
    if (*rest == L'"') ++rest;
    while (*rest == L' ') ++rest;
    if (*rest == L'\0' || !SetConsoleOutputCP(437)) return 98;

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return 98;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = console;
    startup.hStdError = console;
    wchar_t* command = _wcsdup(rest);
    PROCESS_INFORMATION info{};
    if (command == nullptr ||
        !CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return 98;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 98;
    GetExitCodeProcess(info.hProcess, &code);
    if (GetConsoleOutputCP() != 437) return 99;
    return static_cast<int>(code);
}
