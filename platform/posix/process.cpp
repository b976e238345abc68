// POSIX: the process's start, its signals, and what they undo.

#include "platform/interrupts.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/posix/placeholder.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform {

using posix::calls;

namespace {

// Threads inside an outermost interrupts_held, whose registrations may be
// half made (a file created, its entry not yet armed); and whether a handler
// is cleaning up, after which no thread starts another such section.
std::atomic<int> holding{0};
std::atomic<int> ending{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads these");
thread_local int held_depth = 0;

// How long a handler waits for other threads to finish what they hold: a
// thread cannot be waited for without bound, it might wait for a lock the
// interrupted thread holds.
constexpr int wait_for_holders_ms = 1000;

// Whether the default action of `signal_number` ends the process. Those
// that the tool ignores itself (SIGPIPE, SIGXFSZ) and those that cannot be
// caught are left out.
bool ends_process(int signal_number) {
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
    case SIGPIPE:
    case SIGXFSZ:
        return false;
    default:
        return true;
    }
}

// One past the highest signal number, real-time signals included where the
// system has them (macOS has none).
int signal_limit() {
#if defined(SIGRTMAX)
    return SIGRTMAX + 1;
#else
    return NSIG;
#endif
}

sigset_t terminating_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s < signal_limit(); ++s) {
        if (ends_process(s)) sigaddset(&set, s);
    }
    return set;
}

// Async-signal-safe.
void clean_up() {
    const int saved = errno;
    ending.store(1);
    for (int waited = 0; holding.load() != 0 && waited < wait_for_holders_ms; ++waited) {
        ::poll(nullptr, 0, 1);
    }
    detail::remove_all_registered();
    errno = saved;
}

extern "C" void clean_up_and_reraise(int signal_number) {
    const int saved = errno;
    clean_up();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    errno = saved;
}

}  // namespace

namespace {
bool placeholder_made = false;
dev_t placeholder_device = 0;
ino_t placeholder_inode = 0;
}  // namespace

namespace posix {
bool is_placeholder(const struct stat& st) {
    return placeholder_made && st.st_dev == placeholder_device && st.st_ino == placeholder_inode;
}
}  // namespace posix

void prepare_process() {
    // A closed standard stream would hand its number to the next file opened,
    // and messages meant for it would land in the user's output. Occupy it
    // with an end of a pipe of the process's own, the wrong way round so that
    // using it fails: unlike /dev/null, nothing else is that file, so a name
    // that reaches it (/dev/stdin, /dev/fd/0) can be told from a real file's.
    // Both ends stay open, so that opening it through such a name never
    // waits.
    bool closed[3] = {false, false, false};
    for (int fd = 0; fd <= 2; ++fd) {
        if (calls.fcntl(fd, F_GETFD, 0) == -1 && errno == EBADF) {
            closed[fd] = true;
            // Held at once, so that the pipe's ends get higher numbers.
            const int opened = calls.openat(AT_FDCWD, "/dev/null", O_RDONLY, 0);
            if (opened >= 0 && opened != fd) {
                calls.dup2(opened, fd);
                calls.close(opened);
            }
        }
    }
    int ends[2];
    if ((closed[0] || closed[1] || closed[2]) && ::pipe(ends) == 0) {
        struct stat st;
        if (calls.fstat(ends[0], &st) == 0) {
            placeholder_device = st.st_dev;
            placeholder_inode = st.st_ino;
            placeholder_made = true;
        }
        for (int fd = 0; fd <= 2; ++fd) {
            if (closed[fd]) calls.dup2(fd == 0 ? ends[1] : ends[0], fd);
        }
        calls.fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        calls.fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    }
    // Broken pipes and size limits become failed writes that the tool reports,
    // rather than deaths that leave partial files behind.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // Every other signal that would end the process cleans up first. A
    // signal the parent ignored stays ignored, and one that already has a
    // handler (a sanitizer's) keeps it.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = clean_up_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int s = 1; s < signal_limit(); ++s) {
        if (!ends_process(s)) continue;
        // One call each: set, and put back what was there in the rare case
        // that it was not the default.
        struct sigaction previous;
        if (::sigaction(s, &action, &previous) == 0 && previous.sa_handler != SIG_DFL) {
            ::sigaction(s, &previous, nullptr);
        }
    }
}

void set_binary_standard_output() {}

bool is_wildcard_match(const std::string& /*last*/) {
    return false;
}

unsigned available_processors() {
#if defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// ---- Interrupts --------------------------------------------------------

static_assert(sizeof(sigset_t) <= interrupts_held::found_size &&
                  alignof(sigset_t) <= alignof(std::max_align_t),
              "the guard keeps the signal mask it found");

void leave_interrupts_to_other_threads() {
    const sigset_t held = terminating_signals();
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

interrupts_held::interrupts_held() {
    const sigset_t held = terminating_signals();
    ::sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(found_));
    if (held_depth++ == 0) {
        holding.fetch_add(1);
        if (ending.load() != 0) {
            // A handler on another thread is ending the process: leave its
            // list as it found it.
            holding.fetch_sub(1);
            for (;;) ::pause();
        }
    }
}

interrupts_held::~interrupts_held() {
    if (--held_depth == 0) holding.fetch_sub(1);
    ::sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(found_), nullptr);
}

void detail::remove_registered(file_handle folder, const char* name) {
    (void)calls.unlinkat(folder, name, 0);  // nothing to tell while ending
}

}  // namespace genkwx::platform
