/*
 * Checks the rules that decide whether the AVX2 and AVX-512 kernels may run, without asking the
 * real processor. Each row changes a fresh full feature set from everything() and states the
 * answer expected from runs_avx2 and runs_avx512.
 */
#include <gtest/gtest.h>

#include <vector>

#include "markup/kernels/x86_cpu.hpp"

namespace genkwx {
namespace {

namespace x86 = detail::kernels::x86;

// The x86 kernels' choice as a rule over what the processor and the system
// say, so that processors this machine is not can be asked: each row takes
// one thing away from a processor that has everything.
x86::features everything() {
    // The braces clear every field first, so a feature that a kernel newly requires has to be set
    // here too, or the first row fails.
    x86::features f{};
    f.osxsave = f.avx = f.popcnt = f.avx2 = f.bmi1 = f.bmi2 = f.lzcnt = true;
    f.avx512f = f.avx512bw = f.avx512vl = f.avx512vbmi = true;
    f.saved_state = 0xE7;
    return f;
}

TEST(X86Dispatch, EachKernelRunsOnlyWithAllItNeeds) {
    struct dispatch_case {
        const char* name;
        void (*change)(x86::features&);
        bool avx2;
        bool avx512;
    };
    // The saved_state rows clear bits of 0xE7: 0xC7 loses 0x20 and 0x7 loses 0xE0, which rules out
    // AVX-512 alone, while 0x3 also loses 0x4 and rules out both. No row expects AVX-512 without
    // AVX2.
    const std::vector<dispatch_case> cases = {
        {"everything", [](x86::features&) {}, true, true},
        {"AVX-512 without VBMI (first generations)", [](x86::features& f) { f.avx512vbmi = false; }, true, false},
        {"no AVX-512 BW", [](x86::features& f) { f.avx512bw = false; }, true, false},
        {"no AVX-512 VL", [](x86::features& f) { f.avx512vl = false; }, true, false},
        {"no AVX-512 at all", [](x86::features& f) { f.avx512f = f.avx512bw = f.avx512vl = f.avx512vbmi = false; },
         true, false},
        {"system keeps no 512-bit registers", [](x86::features& f) { f.saved_state = 0x7; }, true, false},
        {"system keeps no mask registers", [](x86::features& f) { f.saved_state = 0xC7; }, true, false},
        {"system keeps no 256-bit registers", [](x86::features& f) { f.saved_state = 0x3; }, false, false},
        {"no OSXSAVE", [](x86::features& f) { f.osxsave = false; }, false, false},
        {"no AVX2", [](x86::features& f) { f.avx2 = false; }, false, false},
        {"no BMI2", [](x86::features& f) { f.bmi2 = false; }, false, false},
        {"no LZCNT", [](x86::features& f) { f.lzcnt = false; }, false, false},
        {"no POPCNT", [](x86::features& f) { f.popcnt = false; }, false, false},
    };
    for (const dispatch_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that one row's change does not carry over into the next.
        x86::features f = everything();
        c.change(f);
        EXPECT_EQ(x86::runs_avx2(f), c.avx2);
        EXPECT_EQ(x86::runs_avx512(f), c.avx512);
    }
}

}  // namespace
}  // namespace genkwx
