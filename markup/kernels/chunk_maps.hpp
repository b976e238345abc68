#pragma once

// A chunk as the walks see it: the bit maps of its byte classes.

#include <cstddef>
#include <cstdint>

#include <genkwx/version.hpp>

#include "markup/little_endian.hpp"
#include "markup/slack.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

// The bits of 64 bytes: bit j for byte j.
struct window {
    std::uint64_t escapes;     // reserved bytes
    std::uint64_t breaks;      // line breaks
    std::uint64_t line_feeds;  // LF
    std::uint64_t blanks;      // blank or tab
};

// The maps of a chunk of up to `max_bytes`: one bit per byte for each class,
// stored as little-endian 64-bit words so that 64 bits can be loaded from any
// byte, and zero past the chunk's last byte, through two words more. All of
// it is set when the maps are made, as the walks read past a chunk.
struct chunk_maps {
    static constexpr std::size_t max_bytes = 1024;
    static constexpr std::size_t words = max_bytes / 64 + 2;
    char escapes[8 * words] = {};
    char breaks[8 * words] = {};
    char line_feeds[8 * words] = {};
    char blanks[8 * words] = {};
    // Not zero when the chunk may have a CR (bytes past it may count), so
    // that a walk over a chunk without one need not count LFs; set by
    // classification, which has the bits at hand.
    std::uint64_t carriage_returns = 0;

    void set(std::size_t k, const window& w) {
        store_le(escapes + 8 * k, w.escapes);
        store_le(breaks + 8 * k, w.breaks);
        store_le(line_feeds + 8 * k, w.line_feeds);
        store_le(blanks + 8 * k, w.blanks);
    }
    // After the blocks of a chunk of `size` bytes are set: the bits past the
    // chunk cleared, and the word after it zero.
    void close(std::size_t size) {
        const std::size_t last = size / 64;
        const unsigned used = static_cast<unsigned>(size % 64);
        if (used != 0) {
            const std::uint64_t keep = (std::uint64_t{1} << used) - 1;
            set(last, window{word(escapes, last) & keep, word(breaks, last) & keep,
                             word(line_feeds, last) & keep, word(blanks, last) & keep});
        } else {
            set(last, window{});
        }
        for (std::size_t k = last + 1; k < words && k <= last + 2; ++k) set(k, window{});
    }

    static std::uint64_t word(const char* map, std::size_t i) { return load_le(map + 8 * i); }
    // The bits from byte `offset` on: at least 57 of them; above those, zero.
    static std::uint64_t bits_from(const char* map, std::size_t offset) {
        return load_le(map + offset / 8) >> (offset % 8);
    }
    // All 64 bits from byte `offset` on (offset up to max_bytes).
    static std::uint64_t window_from(const char* map, std::size_t offset) {
        const std::size_t i = offset / 64;
        const unsigned s = static_cast<unsigned>(offset % 64);
        // Two shifts for the upper word, so that s == 0 shifts it out whole.
        return (word(map, i) >> s) | ((word(map, i + 1) << 1) << (63 - s));
    }
    window at(std::size_t offset) const {
        return window{window_from(escapes, offset), window_from(breaks, offset),
                      window_from(line_feeds, offset), window_from(blanks, offset)};
    }
};

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
