// Runs a command and records what it cost, from the kernel's own accounts
// (wait4): wall seconds, user and system CPU seconds, peak resident KiB. On a
// machine that others share, the CPU time of a run moves far less with their
// load than its wall time does. Built by bench/run-throughput.sh for the
// machine it runs on.
//
//   timed_run RECORD COMMAND [ARGUMENT...]
//
// Appends "wall user sys peak_kib" as one line to RECORD; the command's
// standard streams are this program's. Exits with the command's status.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: timed_run RECORD COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("timed_run: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("timed_run: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const double wall = now() - start;
    if (waited < 0) {
        std::perror("timed_run: wait4");
        return 2;
    }
    std::FILE* record = std::fopen(argv[1], "a");
    if (record == nullptr || std::fprintf(record, "%.6f %.6f %.6f %ld\n", wall, seconds(usage.ru_utime),
                                          seconds(usage.ru_stime), usage.ru_maxrss) < 0 ||
        std::fclose(record) != 0) {
        std::perror("timed_run: record");
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
