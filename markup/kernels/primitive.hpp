#pragma once

// What a kernel's primitive offers the walks (generic_walk.hpp), the whole
// of what differs from one instruction set to the next:
//   classify_block(p, w): the maps of the 64 bytes at p into w;
//   escapes_block(p): the reserved bytes' bits of the 64 bytes at p;
//   popcount(x), trailing_zeros(x) (64 for 0);
//   copy32(to, from) and copy64(to, from): its widest moves;
//   spell32(to, from, n) and spell64(to, from, n): the same moves of the n
//       bytes of indentation at `from` with each tab spelled
//       (format::tab_letter); the bytes after them may come out as anything;
//   has_expand, and expand(p, n, lone, tables, o) where it is true.
// A primitive may take from portable_operations what its instruction set
// does no faster.

#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/bits.hpp"
#include "markup/kernels/walk_tables.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

struct portable_operations {
    static unsigned popcount(std::uint64_t x) { return detail::popcount(x); }
    static unsigned trailing_zeros(std::uint64_t x) { return detail::trailing_zeros(x); }
    static void copy32(char* to, const char* from) { std::memcpy(to, from, 32); }
    static void copy64(char* to, const char* from) { std::memcpy(to, from, 64); }
    static constexpr bool has_expand = false;
    static char* expand(const char*, unsigned, std::uint64_t, const lone_line_feeds&, char* o) {
        return o;
    }
};

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
