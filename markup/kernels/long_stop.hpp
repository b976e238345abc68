#pragma once

// The rare stop that the kernels' walks leave to this one out-of-line
// function: a line-break run with its indentation too long for a short stop.

#include <cstddef>

#include <genkwx/version.hpp>

#include "markup/kernels/chunk_maps.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

struct long_stop {
    char* o;
    std::size_t next;  // the byte after the run and its indentation
};

// The strict markup of the run at byte `s` of the chunk at `base`, at `o`;
// the run ends inside the chunk (the maps are zero past it).
long_stop write_long_stop(const chunk_maps& m, const char* base, std::size_t s, char* o);

// The length of the stretch of set bits of `map` from byte `from` on, and
// how many of those bytes are set in `counted` (CRs have no LF bit).
struct stretch {
    std::size_t length;
    std::size_t counted;
};
stretch stretch_from(const char* map, const char* counted, std::size_t from);

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
