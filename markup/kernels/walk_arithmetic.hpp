#pragma once

// The strict walk's arithmetic: pure functions of the maps' bits, shared by
// every kernel's walk and by the engine that joins the chunks.

#include <cstddef>
#include <cstdint>

#include <genkwx/version.hpp>

#include "markup/bits.hpp"
#include "markup/format.hpp"
#include "markup/kernels/chunk_maps.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

// chunk_maps::bits_from gives at least this many bits, so stretches shorter
// than it are measured whole from one load.
constexpr unsigned valid_bits = 57;
static_assert(format::medium_stop_limit <= valid_bits, "a medium stop is not measured whole");

// The stops of a word of the maps from bit `from` up to bit `limit`: every
// escape, and every break that starts a run, that is, every break that does
// not come right after one (`after_breaks`: the bits of the bytes after a
// break, the word before included).
inline std::uint64_t word_stops(std::uint64_t escapes, std::uint64_t breaks,
                                std::uint64_t after_breaks, unsigned from, unsigned limit) {
    return (escapes | (breaks & ~after_breaks)) & low_bits(limit) & ~low_bits(from);
}

// The length of the stretch of set bits at the start of bits that
// chunk_maps::bits_from gave. Bit 63 counts as clear, so a stretch too long
// to see whole reads as 63, beyond any short stop.
inline unsigned stretch_length(std::uint64_t bits) {
    return trailing_zeros_nonzero(~bits | (std::uint64_t{1} << 63));
}

// A stop of the strict walk: an escape, which has no breaks and no
// indentation, or a line-break run and the indentation after it. `breaks`
// are the bits of the breaks from the stop on, `blanks_after` those of the
// blanks from the run's end on (as bits_from gives them; unused for an
// escape). `short_stop` is false when the run is too long, or not seen
// whole, for the one-store composition of the format.
struct stop_length {
    unsigned breaks;
    unsigned indent;
    bool short_stop;
};
inline unsigned breaks_at_stop(std::uint64_t breaks) { return stretch_length(breaks); }
inline stop_length measure_stop(unsigned breaks, std::uint64_t blanks_after,
                                unsigned short_limit) {
    // A mask rather than a choice, which compilers would make a branch.
    const unsigned indent = stretch_length(blanks_after) & (0u - (breaks != 0));
    return stop_length{breaks, indent, breaks + indent < short_limit};
}

// Lone LFs: no break before or after, no blank after. Each argument has the
// bits of the same 64 bytes: LFs, bytes after a break, and the breaks and the
// blanks of the bytes after them.
inline std::uint64_t lone_line_feeds_of(std::uint64_t line_feeds, std::uint64_t after_breaks,
                                        std::uint64_t next_breaks, std::uint64_t next_blanks) {
    return line_feeds & ~after_breaks & ~next_breaks & ~next_blanks;
}

// Where the stretch of set bits of `map` that ends at byte `to` starts, not
// below `from`.
inline std::size_t stretch_start(const char* map, std::size_t from, std::size_t to) {
    std::size_t s = to;
    while (s > from) {
        const std::size_t i = (s - 1) / 64;
        const unsigned top = static_cast<unsigned>((s - 1) % 64);
        const unsigned ones = leading_zeros(~(chunk_maps::word(map, i) << (63 - top)));
        if (ones <= top) return s - ones > from ? s - ones : from;
        s -= top + 1;
    }
    return from;
}

// Where the run that reaches the end of a chunk of `size` bytes starts (a
// line-break run, maybe with indentation), looking no lower than `from`,
// where the text is outside any run; `size` when the chunk ends in none.
// Such a run may go on in the next chunk, so it is held, and no run that
// starts before it reaches past it.
inline std::size_t held_tail(const chunk_maps& m, std::size_t from, std::size_t size) {
    // Most chunks end inside a line: one bit says so.
    const std::size_t last = size - 1;
    if (((chunk_maps::bits_from(m.breaks, last) | chunk_maps::bits_from(m.blanks, last)) & 1) == 0) {
        return size;
    }
    const std::size_t indent = stretch_start(m.blanks, from, size);
    const std::size_t run = stretch_start(m.breaks, from, indent);
    return run < indent ? run : size;
}

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
