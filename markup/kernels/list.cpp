// The one ordered list of kernels, best first. Adding a kernel is its file
// (a primitive and the generic walk, see scalar.cpp) and one entry here; the
// selection, the tests, the fuzzer and the benchmark all take this list.
// This is the one place that knows which kernels a build has.

#include <cstring>

#include "markup/kernels/kernel.hpp"

#ifndef GENKWX_KERNEL_PIN
#define GENKWX_KERNEL_PIN ""
#endif

namespace genkwx::kernels {

#if GENKWX_KERNELS_X86
namespace avx512 { extern const kernel kernel_entry; }
namespace avx2 { extern const kernel kernel_entry; }
namespace sse2 { extern const kernel kernel_entry; }
#endif
#if GENKWX_KERNELS_NEON
namespace neon { extern const kernel kernel_entry; }
#endif
namespace scalar { extern const kernel kernel_entry; }

namespace {

const kernel* const list[] = {
#if GENKWX_KERNELS_X86
    &avx512::kernel_entry,
    &avx2::kernel_entry,
    &sse2::kernel_entry,
#endif
#if GENKWX_KERNELS_NEON
    &neon::kernel_entry,
#endif
    &scalar::kernel_entry,
};

// A build for measurements may name the one kernel it runs (GENKWX_KERNEL);
// the shipped build names none and takes the best this machine runs.
const kernel& choose() {
    const char* const pin = GENKWX_KERNEL_PIN;
    for (const kernel* k : list) {
        if (*pin != '\0' && std::strcmp(pin, k->name) != 0) continue;
        if (k->supported()) return *k;
    }
    return scalar::kernel_entry;
}

}  // namespace

kernel_list all_kernels() { return kernel_list{list, sizeof list / sizeof list[0]}; }

const kernel& selected_kernel() {
    static const kernel& chosen = choose();
    return chosen;
}

}  // namespace genkwx::kernels
