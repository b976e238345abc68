#pragma once

// The tables of the lone-LF expansion, which kernels with a byte shuffle use
// to write short lines eight bytes at a time.

#include <cstddef>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/slack.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

// How to write 8 bytes of text whose only stops are lone LFs (no break
// before or after, no blank after), for each of the 256 ways the LFs can lie
// among them: a byte shuffle over a source of the 8 bytes followed by
// `alphabet`, the bytes the markup of a lone LF is made of. Built once from
// the format's emitter (walk_tables.cpp).
struct lone_line_feeds {
    static constexpr std::size_t max_markup = format::lone_line_feed_size;
    unsigned char alphabet[8];
    unsigned markup_size;
    unsigned char shuffle[256][8 * max_markup];
    unsigned char size[256];
};
static_assert(sizeof lone_line_feeds{}.shuffle[0] <= output_slack, "an expansion's stores reach past the slack");
const lone_line_feeds& lone_line_feed_tables();

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
