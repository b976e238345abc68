#pragma once

// A stream buffer whose bytes the converter reads where they lie, rather
// than copying them out chunk by chunk into an area of its own: its owner
// keeps read_slack readable bytes behind the end of every get area it sets.
// The tool's file buffer is one; any other stream buffer is read by copy.

#include <cstddef>
#include <streambuf>

#include <genkwx/version.hpp>

#include "markup/slack.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

class in_place_input : public std::streambuf {
public:
    struct bytes_view {
        const char* data;
        std::size_t size;
    };
    // The bytes not yet taken, refilled first if there are none; empty at
    // the end. Fails as sgetc() does.
    bytes_view available() {
        if (traits_type::eq_int_type(sgetc(), traits_type::eof())) return bytes_view{nullptr, 0};
        return bytes_view{gptr(), static_cast<std::size_t>(egptr() - gptr())};
    }
    // Takes `n` of them (no more than available() gave).
    void take(std::size_t n) { setg(eback(), gptr() + n, egptr()); }
};

}  // namespace detail
GENKWX_END_NAMESPACE
