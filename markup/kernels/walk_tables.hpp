#pragma once

// The tables of the lone-LF expansion, which kernels with a byte shuffle use
// to write short lines eight bytes at a time: constant data, made by the
// compiler from the format's lone-LF markup, so that the walks read them
// with no call and no guard.

#include <cstddef>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/slack.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

// How to write 8 bytes of text whose only stops are lone LFs (no break
// before or after, no blank after), for each of the 256 ways the LFs can lie
// among them. Lone LFs are never next to each other, so a group's markup is
// at most 4 LFs' and 4 other bytes', which one 32-byte control writes.
//   shuffle: a byte shuffle over a source of the 8 bytes followed by
//            `alphabet` (the bytes the markup of a lone LF is made of), with
//            padding that selects zero;
//   permute: the same over two sources of 32 bytes, the 8 bytes at the
//            start of the first and the alphabet at the start of the second
//            (a two-source byte permute, index bit 5 choosing the source);
//   size:    the markup's length.
struct lone_line_feeds {
    static constexpr std::size_t max_markup = format::lone_line_feed_size;
    static constexpr std::size_t control_size = 32;
    static constexpr unsigned second_source = 32;
    alignas(8) unsigned char alphabet[8];
    unsigned markup_size;
    alignas(32) unsigned char shuffle[256][control_size];
    alignas(32) unsigned char permute[256][control_size];
    unsigned char size[256];
};
static_assert(4 * format::lone_line_feed_size + 4 <= lone_line_feeds::control_size,
              "a group's markup outgrew its control");
static_assert(lone_line_feeds::control_size <= output_slack, "an expansion's stores reach past the slack");

constexpr lone_line_feeds make_lone_line_feeds() {
    lone_line_feeds t{};
    const auto& markup = format::lone_line_feed_markup.bytes;
    unsigned char at[lone_line_feeds::max_markup] = {};
    unsigned letters = 0;
    for (std::size_t j = 0; j < lone_line_feeds::max_markup; ++j) {
        const auto byte = static_cast<unsigned char>(markup[j]);
        unsigned a = 0;
        while (a < letters && t.alphabet[a] != byte) ++a;
        if (a == letters) t.alphabet[letters++] = byte;
        at[j] = static_cast<unsigned char>(a);
    }
    for (unsigned group = 0; group < 256; ++group) {
        std::size_t n = 0;
        // LFs next to each other are a run, never lone: no such group.
        const bool possible = (group & group >> 1) == 0;
        for (unsigned i = 0; i < 8 && possible; ++i) {
            if ((group >> i & 1) == 0) {
                t.shuffle[group][n] = static_cast<unsigned char>(i);
                t.permute[group][n++] = static_cast<unsigned char>(i);
                continue;
            }
            for (std::size_t j = 0; j < lone_line_feeds::max_markup; ++j) {
                t.shuffle[group][n] = static_cast<unsigned char>(8 + at[j]);
                t.permute[group][n++] = static_cast<unsigned char>(lone_line_feeds::second_source + at[j]);
            }
        }
        t.size[group] = static_cast<unsigned char>(n);
        for (; n < lone_line_feeds::control_size; ++n) t.shuffle[group][n] = t.permute[group][n] = 0x80;
    }
    t.markup_size = static_cast<unsigned>(lone_line_feeds::max_markup);
    return t;
}

inline constexpr lone_line_feeds lone_line_feed_table = make_lone_line_feeds();
static_assert(lone_line_feed_table.size[0x55] == 4 * format::lone_line_feed_size + 4,
              "the tables lost a group's bytes");
static_assert(lone_line_feed_table.alphabet[0] == static_cast<unsigned char>(format::marker_open[0]),
              "the alphabet does not start the marker");

inline const lone_line_feeds& lone_line_feed_tables() { return lone_line_feed_table; }

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
