#pragma once

// The byte classes as two 16-entry lookups, one by a byte's low nibble and
// one by its high nibble, for the kernels with a byte shuffle: each member
// of a class has a bit of its own, set in the low table at its low nibble
// and in the high table at its high one, so the two lookups ANDed have a
// member's bit exactly where the byte is that member. And the spelling of
// indentation by its low nibble, which tells a blank from a tab.

#include <cstdint>

#include <genkwx/version.hpp>

#include "markup/format.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

struct nibble_tables {
    // The bits: each class's first member, then its second, one above it,
    // so that the lookups ORed with themselves shifted up one have a class's
    // bit at its second member's; the breaks in the top two, so that a byte
    // mask reads LFs and breaks with no shift.
    static constexpr std::uint8_t escape_bits = 0x03;
    static constexpr std::uint8_t blank_bits = 0x0C;
    static constexpr std::uint8_t break_bits = 0xC0;
    static constexpr std::uint8_t line_feed_bit = 0x80;
    // One table per nibble, each repeated for the 16-byte lanes of a shuffle.
    alignas(64) std::uint8_t low[64];
    alignas(64) std::uint8_t high[64];
    alignas(64) std::uint8_t spelling[64];
};

namespace nibbles {
constexpr unsigned low_of(char c) { return static_cast<unsigned char>(c) & 0x0Fu; }
constexpr unsigned high_of(char c) { return static_cast<unsigned char>(c) >> 4; }
constexpr void mark(nibble_tables& t, char c, std::uint8_t bit) {
    for (unsigned lane = 0; lane < 64; lane += 16) {
        t.low[lane + low_of(c)] = static_cast<std::uint8_t>(t.low[lane + low_of(c)] | bit);
        t.high[lane + high_of(c)] = static_cast<std::uint8_t>(t.high[lane + high_of(c)] | bit);
    }
}
constexpr bool below_128(char c) { return static_cast<unsigned char>(c) < 0x80; }
}  // namespace nibbles

constexpr nibble_tables make_nibble_tables() {
    nibble_tables t{};
    nibbles::mark(t, format::reserved_bytes.first, 0x01);
    nibbles::mark(t, format::reserved_bytes.second, 0x02);
    nibbles::mark(t, format::blank_bytes.first, 0x04);
    nibbles::mark(t, format::blank_bytes.second, 0x08);
    nibbles::mark(t, format::break_bytes.first, 0x40);
    nibbles::mark(t, format::break_bytes.second, 0x80);
    for (unsigned lane = 0; lane < 64; lane += 16) {
        t.spelling[lane + nibbles::low_of(format::blank_bytes.first)] =
            static_cast<std::uint8_t>(format::spelling_of(format::blank_bytes.first));
        t.spelling[lane + nibbles::low_of(format::blank_bytes.second)] =
            static_cast<std::uint8_t>(format::spelling_of(format::blank_bytes.second));
    }
    return t;
}

// A shuffle gives zero for an index with its top bit set, which the low
// lookup, indexed by the byte itself, relies on: no member is such a byte.
static_assert(nibbles::below_128(format::reserved_bytes.first) && nibbles::below_128(format::reserved_bytes.second) &&
                  nibbles::below_128(format::break_bytes.first) && nibbles::below_128(format::break_bytes.second) &&
                  nibbles::below_128(format::blank_bytes.first) && nibbles::below_128(format::blank_bytes.second),
              "a class member has its top bit set");
static_assert(format::break_bytes.second == format::line_feed && format::blank_bytes.second == format::tab,
              "the bits name the members in another order");
static_assert(nibbles::low_of(format::blank_bytes.first) != nibbles::low_of(format::blank_bytes.second),
              "the spelling cannot tell a blank from a tab by its low nibble");

constexpr nibble_tables nibble_classes = make_nibble_tables();

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
