#pragma once

// A kernel's entry, made from the walks that generic_walk.hpp compiles over
// its primitive: the one place that knows the shape of `kernel`.

#include <genkwx/version.hpp>

#include "markup/kernels/kernel.hpp"
#include "markup/kernels/test_view.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

// What a kernel's file says of itself.
struct kernel_identity {
    const char* name;
    const char* needs;
    bool (*supported)();
};

template <class Walks>
struct hooks_of {
    static constexpr test_hooks value{Walks::has_expand ? &Walks::expand : nullptr, &Walks::short_stop,
                                      &Walks::medium_stop};
};

// Constant, so that the entry is set before any code runs.
template <class Walks>
constexpr kernel make_kernel(const kernel_identity& id) {
    return kernel{id.name,           id.needs,        id.supported, &Walks::plain,
                  &Walks::classify, &Walks::strict, &hooks_of<Walks>::value};
}

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
