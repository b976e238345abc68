// The run-time's last resort (std::terminate): the line it leaves says why,
// a lack of memory or the tool's own fault, never the one for the other.

#include "tool/run_tool.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace genkwx::testing {
namespace {

// Ends the process as the run-time would with `current` being handled.
[[noreturn]] void end_while_handling(int current) {
    try {
        if (current == 1) throw std::bad_alloc();
        if (current == 2) throw std::runtime_error("x");
    } catch (...) {
        end_abruptly();
    }
    end_abruptly();
}

TEST(EndAbruptly, SaysWhyInOneLine) {
    struct ending_case {
        const char* name;
        int current;  // 0: no exception, 1: bad_alloc, 2: another
        const char* line;
    };
    const std::vector<ending_case> cases = {
        {"no exception, memory to spare", 0, "^Internal error: the run was ended abruptly\r?\n$"},
        {"bad_alloc", 1, "^Out of memory\r?\n$"},
        {"another exception", 2, "^Internal error: the run was ended abruptly\r?\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(end_while_handling(c.current), ::testing::ExitedWithCode(1), c.line);
    }
}

}  // namespace
}  // namespace genkwx::testing
