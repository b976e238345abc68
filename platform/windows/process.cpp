// Windows: the process's start, the console's interruptions, and what they
// undo.

#include "platform/interrupts.hpp"
#include "platform/process.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/windows/system_calls.hpp"

namespace genkwx::platform {

using windows::calls;

namespace {

// The console handler runs on a thread of its own. It takes the lock that
// the main thread holds while it registers or unregisters, so it sees each
// slot either filled or empty. The lock is taken once per thread however
// deeply guards nest.
SRWLOCK interrupt_lock = SRWLOCK_INIT;
std::atomic<DWORD> lock_owner{0};
int lock_depth = 0;  // the owner's alone

BOOL WINAPI clean_up_on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        const interrupts_held held;
        detail::remove_all_registered();
    }
    return FALSE;  // let the default handling end the process
}

}  // namespace

void prepare_process() {
    // No dialog box for a drive without a medium: a failed open is reported.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A standard stream the process was started without keeps its number
    // reserved by the C run-time, and writing to it fails: unlike POSIX,
    // there is nothing to occupy here.
    SetConsoleCtrlHandler(clean_up_on_console_event, TRUE);
}

unsigned available_processors() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n == 0 ? 1 : static_cast<unsigned>(n);
}

void set_binary_standard_output() {
    // Text mode would turn LF into CR LF and CR LF into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
}

bool is_wildcard_match(const std::string& last) {
    // A pattern that matched nothing arrives as written; no file's name
    // holds * or ?.
    if (last.find_first_of("*?") != std::string::npos) return false;
    // The command line as typed, split the way the run-time splits it: the
    // last argument written with * or ? is one the expansion replaced.
    bool quoted = false;
    bool in_argument = false;
    bool pattern = false;
    for (const wchar_t* p = GetCommandLineW(); *p != L'\0';) {
        if (!quoted && (*p == L' ' || *p == L'\t')) {
            in_argument = false;
            ++p;
            continue;
        }
        if (!in_argument) {
            in_argument = true;
            pattern = false;
        }
        if (*p == L'\\') {
            // Backslashes are literal unless a quote follows: then an odd
            // count escapes it.
            std::size_t count = 0;
            while (*p == L'\\') {
                ++count;
                ++p;
            }
            if (*p == L'"' && count % 2 == 1) ++p;
            continue;
        }
        if (*p == L'"') {
            // Inside quotes, "" is a quote of its own.
            if (quoted && p[1] == L'"') {
                p += 2;
                continue;
            }
            quoted = !quoted;
            ++p;
            continue;
        }
        if (*p == L'*' || *p == L'?') pattern = true;
        ++p;
    }
    return pattern;  // the last argument's, trailing blanks or not
}

void leave_interrupts_to_other_threads() {}

// ---- Interrupts --------------------------------------------------------

static_assert(sizeof(bool) <= interrupts_held::found_size, "the guard keeps whether it locked");

interrupts_held::interrupts_held() {
    const DWORD me = GetCurrentThreadId();
    const bool took = lock_owner.load() != me;
    if (took) {
        AcquireSRWLockExclusive(&interrupt_lock);
        lock_owner.store(me);
    }
    ++lock_depth;
    std::memcpy(found_, &took, sizeof took);
}

interrupts_held::~interrupts_held() {
    bool took = false;
    std::memcpy(&took, found_, sizeof took);
    --lock_depth;
    if (took) {
        lock_owner.store(0);
        ReleaseSRWLockExclusive(&interrupt_lock);
    }
}

void detail::remove_registered(file_handle /*folder*/, const char* name) {
    // The file was opened with delete sharing, so it goes away once the
    // process has ended and closed it. Nothing to tell while ending.
    (void)calls.remove(name);
}

}  // namespace genkwx::platform
