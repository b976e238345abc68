#pragma once

// What a kernel is to the writer: the walks over a chunk, compiled for one
// instruction set, with its name and the question whether this machine runs
// it. A kernel's file makes its entry with make_kernel (make_kernel.hpp);
// the list of them is list.hpp.

#include <cstddef>

#include <genkwx/version.hpp>

#include "markup/kernels/chunk_maps.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

struct test_hooks;

// A kernel: its name, what it needs, and its walks over a chunk at `base`.
//   plain:    the plain markup of [base, end) at `o`; returns its end.
//   classify: fills `maps` for the `size` bytes at `base`.
//   strict:   the strict markup of [from, to) of a classified chunk, where
//             `from` is outside any run and no run that starts before `to`
//             reaches past it; returns its end.
// The input has read_slack readable bytes behind it; the output needs
// format::max_markup of the input's size plus output_slack of room.
struct kernel {
    const char* name;
    const char* needs;
    bool (*supported)();
    char* (*plain)(const char* base, const char* end, char* o);
    void (*classify)(const char* base, std::size_t size, chunk_maps& maps);
    char* (*strict)(const chunk_maps& maps, const char* base, std::size_t from, std::size_t to,
                    char* o);
    // The walk's inner steps, for the tests alone (test_view.hpp).
    const test_hooks* tests;
};

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
