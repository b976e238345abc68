#include "markup/kernels/list.hpp"

#include <cstring>

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

// Generated from the registrations: `registered`, the kernels best first,
// and `pinned`, the name of the one a measurement build runs (or empty).
#include "markup/kernels/registered.inc"

namespace {

// The last kernel registered runs anywhere; it is the answer when a pinned
// one cannot run here.
const kernel& choose() {
    for (const kernel* k : registered) {
        if (*pinned != '\0' && std::strcmp(pinned, k->name) != 0) continue;
        if (k->supported()) return *k;
    }
    return *registered[sizeof registered / sizeof registered[0] - 1];
}

}  // namespace

kernel_list all_kernels() { return kernel_list{registered, sizeof registered / sizeof registered[0]}; }

const kernel& selected_kernel() {
    static const kernel& chosen = choose();
    return chosen;
}

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
