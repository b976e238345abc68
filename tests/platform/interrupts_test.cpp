// Guards that hold back interruptions nest: each puts back what it found.

#include "platform/interrupts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "tests/support/scratch.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace genkwx::platform {
namespace {

#ifndef _WIN32
bool blocked(int signal_number) {
    sigset_t now;
    sigemptyset(&now);
    ::sigprocmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, signal_number) == 1;
}

TEST(InterruptsHeld, NestedGuardsPutBackWhatEachFound) {
    // One signal blocked beforehand stays blocked; the others come back.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &usr1, nullptr), 0);
    ASSERT_FALSE(blocked(SIGINT));
    {
        const interrupts_held outer;
        EXPECT_TRUE(blocked(SIGINT));
        EXPECT_TRUE(blocked(SIGTERM));
        {
            const interrupts_held inner;
            EXPECT_TRUE(blocked(SIGINT));
        }
        EXPECT_TRUE(blocked(SIGINT)) << "the inner guard let go of the outer one's hold";
    }
    EXPECT_FALSE(blocked(SIGINT));
    EXPECT_FALSE(blocked(SIGTERM));
    EXPECT_TRUE(blocked(SIGUSR1));
    ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
}
#endif

// Nested on one thread, then taken by another: a guard that did not let go
// (or a lock that cannot be taken twice) would hang here.
TEST(InterruptsHeld, NestsAndLetsGoForOtherThreads) {
    for (int round = 0; round < 2; ++round) {
        {
            const interrupts_held outer;
            const interrupts_held inner;
            { const interrupts_held innermost; }
        }
        bool taken = false;
        std::thread other([&taken] {
            const interrupts_held held;
            taken = true;
        });
        other.join();
        EXPECT_TRUE(taken);
    }
}

// The registry grows to the most registrations held at once and reuses its
// entries after them, whatever order they are withdrawn or moved in.
TEST(RemovalOnInterrupt, ManyArmedAtOnceReuseTheirEntries) {
    constexpr std::size_t count = 64;
    std::size_t grown = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<removal_on_interrupt> removals(count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_FALSE(removals[i].arm(no_file, "name-" + std::to_string(i)));
            EXPECT_TRUE(removals[i].armed());
        }
        if (round == 0) grown = detail::registry_size();
        EXPECT_GE(detail::registry_size(), count);
        EXPECT_EQ(detail::registry_size(), grown) << "entries were not reused";
        // Withdrawn in another order than armed, one by a move, one re-armed.
        removal_on_interrupt moved = std::move(removals[count / 2]);
        EXPECT_FALSE(removals[count / 2].armed());
        EXPECT_TRUE(moved.armed());
        ASSERT_FALSE(removals[1].arm(no_file, "again"));
        for (std::size_t i = count; i >= 2; i -= 2) removals[i - 1].disarm();
    }
    EXPECT_EQ(detail::registry_size(), grown);
}

#ifndef _WIN32
// Runs `body` in a child process that prepared itself as the tool does, and
// returns the signal that ended it (0 if it exited).
template <typename Body>
int ended_by_signal(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        prepare_process();
        body();
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A file made and registered, as the temporaries do it: both while
// interrupts are held, so that a signal finds the file either registered or
// not yet there.
bool make_registered(int folder, const std::string& name, removal_on_interrupt& removal) {
    const interrupts_held held;
    const int made = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (made < 0) return false;
    ::close(made);
    return !removal.arm(folder, name);
}

void remove_registered_file(int folder, const std::string& name, removal_on_interrupt& removal) {
    const interrupts_held held;
    removal.disarm();
    ::unlinkat(folder, name.c_str(), 0);
}

TEST(RemovalOnInterrupt, ASignalRemovesEveryArmedFileAndNoOther) {
    const testing::scratch_folder scratch;
    const int ended = ended_by_signal([&scratch] {
        const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
        std::vector<removal_on_interrupt> removals(200);
        for (std::size_t i = 0; i < removals.size(); ++i) {
            if (!make_registered(folder, "armed-" + std::to_string(i), removals[i])) std::_Exit(3);
        }
        // Withdrawn registrations leave their files alone.
        for (std::size_t i = 0; i < removals.size(); i += 3) removals[i].disarm();
        ::raise(SIGTERM);
    });
    EXPECT_EQ(ended, SIGTERM);
    std::string expected;
    std::vector<std::string> kept;
    for (int i = 0; i < 200; i += 3) kept.push_back("armed-" + std::to_string(i));
    std::sort(kept.begin(), kept.end());
    for (const std::string& name : kept) expected += name + "\n";
    EXPECT_EQ(testing::list_folder(scratch.path()), expected);
}

// Threads registering and withdrawing without pause while a signal arrives
// on whichever thread the kernel picks: every file left must be one that was
// never registered, and here there are none.
TEST(RemovalOnInterrupt, ASignalDuringArmingOnManyThreadsLeavesNothing) {
    for (const int signal_number : {SIGTERM, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal_number);
        const testing::scratch_folder scratch;
        const int ended = ended_by_signal([&scratch, signal_number] {
            const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
            std::atomic<long> rounds{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([folder, t, &rounds] {
                    constexpr int kept = 8;
                    std::vector<removal_on_interrupt> removals(kept);
                    for (long k = 0;; ++k) {
                        removal_on_interrupt& removal =
                            removals[static_cast<std::size_t>(k % kept)];
                        const std::string name = std::to_string(t) + "-" + std::to_string(k);
                        if (k >= kept) {
                            const std::string oldest =
                                std::to_string(t) + "-" + std::to_string(k - kept);
                            remove_registered_file(folder, oldest, removal);
                        }
                        if (!make_registered(folder, name, removal)) std::_Exit(3);
                        rounds.fetch_add(1);
                    }
                });
            }
            // Held here, so that one of the busy threads takes it.
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal_number);
            ::sigprocmask(SIG_BLOCK, &only, nullptr);
            while (rounds.load() < 2000) std::this_thread::yield();
            ::kill(::getpid(), signal_number);
            for (;;) ::pause();
        });
        EXPECT_EQ(ended, signal_number);
        EXPECT_EQ(testing::list_folder(scratch.path()), "");
    }
}
#endif

}  // namespace
}  // namespace genkwx::platform
