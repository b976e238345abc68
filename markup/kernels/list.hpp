#pragma once

// The one ordered list of kernels, best first, that the selection, the
// tests, the fuzzer and the benchmark all take. A build has the kernels
// registered in markup/CMakeLists.txt (genkwx_add_kernel) whose condition
// holds for its target.

#include <cstddef>

#include <genkwx/version.hpp>

#include "markup/kernels/kernel.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

// Every kernel this build has, best first; each still to be asked whether
// the processor and system can run it.
struct kernel_list {
    const kernel* const* first;
    std::size_t count;
    const kernel* const* begin() const { return first; }
    const kernel* const* end() const { return first + count; }
};
kernel_list all_kernels();
// The first of them that this machine runs (the build may pin one for
// measurements: GENKWX_KERNEL).
const kernel& selected_kernel();

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
