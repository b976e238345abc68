// Guards that hold back interruptions nest: each puts back what it found.

#include "platform/interrupts.hpp"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <signal.h>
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

}  // namespace
}  // namespace genkwx::platform
