#pragma once

// What a kernel is: the writer's walks over a chunk, compiled for one
// instruction set over its small primitive (classify 64 bytes into bit maps,
// and the few operations it does faster), and the one ordered list of them
// that the selection, the tests, the fuzzer and the benchmark all use.
//
// The walks are written once (generic_walk.hpp) and compiled into each
// kernel's own namespace, so that every kernel's copy is built for its
// instruction set and no copy is shared between them.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "markup/format.hpp"
#include "markup/little_endian.hpp"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace genkwx::kernels {

// The bits of 64 bytes: bit j for byte j.
struct window {
    std::uint64_t escapes;     // reserved bytes
    std::uint64_t breaks;      // line breaks
    std::uint64_t line_feeds;  // LF
    std::uint64_t blanks;      // blank or tab
};

// The slack sizes, in one place. Bytes the walks may read past a chunk's
// last byte, in the read area and in the spelled copy: a block's loads, and
// the fixed-size copies of text, short stops and run spans that start at any
// byte of the chunk. Bytes the walks may store past the markup they keep.
constexpr std::size_t read_slack = 64;
constexpr std::size_t output_slack = 128;
static_assert(format::widest_stop_store <= read_slack, "a stop's copies read past the slack");
static_assert(format::stop_store_reach(format::widest_stop_store) <= output_slack,
              "a stop's stores reach past the slack");
static_assert(format::short_stop_limit <= 32 && format::medium_stop_limit <= 64 &&
                  format::medium_stop_limit <= format::widest_stop_store,
              "a stop's stores are 32 or 64 bytes");

// The maps of a chunk of up to `max_bytes`: one bit per byte for each class,
// stored as little-endian 64-bit words so that 64 bits can be loaded from any
// byte, and zero past the chunk's last byte, through two words more.
struct chunk_maps {
    static constexpr std::size_t max_bytes = 1024;
    static constexpr std::size_t words = max_bytes / 64 + 2;
    char escapes[8 * words];
    char breaks[8 * words];
    char line_feeds[8 * words];
    char blanks[8 * words];
    // The chunk with each tab spelled as the indentation marker spells it,
    // so that a marker's spelling is a copy.
    char spelled[max_bytes + read_slack];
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

// A kernel: its name, what it needs, and its walks over a chunk at `base`.
//   plain:    the plain markup of [base, end) at `o`; returns its end.
//   classify: fills `maps` for the `size` bytes at `base`.
//   strict:   the strict markup of [from, to) of a classified chunk, where
//             `from` is outside any run and no run that starts before `to`
//             reaches past it; returns its end.
//   expand:   where the kernel has a byte shuffle, the markup of `n` (up to
//             64) bytes at `p` whose only stops are lone LFs (never two next
//             to each other) at the bits of `lone`; stores may reach 48 bytes
//             past the end, loads 8 bytes past p + n.
//   short_stop, medium_stop: the markup of a stop in 32-byte and in 64-byte
//             stores, as format::short_stop_limit describes them.
// expand and the stops are here for the tests; the walk has its own.
// The output needs format::max_markup of the input's size plus
// output_slack of room.
struct kernel {
    const char* name;
    const char* needs;
    bool (*supported)();
    char* (*plain)(const char* base, const char* end, char* o);
    void (*classify)(const char* base, std::size_t size, chunk_maps& maps);
    char* (*strict)(const chunk_maps& maps, const char* base, std::size_t from, std::size_t to,
                    char* o);
    char* (*expand)(const char* p, unsigned n, std::uint64_t lone, char* o);
    char* (*short_stop)(char* o, const char* at, const char* spelled, unsigned breaks, unsigned lfs,
                        unsigned indent);
    char* (*medium_stop)(char* o, const char* at, const char* spelled, unsigned breaks,
                         unsigned lfs, unsigned indent);
};

// Every kernel this build has, best first; each still to be asked whether
// the processor and system can run it.
struct kernel_list {
    const kernel* const* first;
    std::size_t count;
    const kernel* const* begin() const { return first; }
    const kernel* const* end() const { return first + count; }
};
kernel_list all_kernels();
// The first of them that this machine runs (the build may pin one for
// measurements: GENKWX_KERNEL).
const kernel& selected_kernel();

// ---- Bit arithmetic shared by the walks.

// Trailing zero bits of a word that is not zero.
inline unsigned trailing_zeros_nonzero(std::uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward64(&index, x);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctzll(x));
#endif
}
// Trailing zero bits; 64 for zero.
inline unsigned trailing_zeros(std::uint64_t x) { return x == 0 ? 64 : trailing_zeros_nonzero(x); }

// Leading zero bits; 64 for zero.
inline unsigned leading_zeros(std::uint64_t x) {
    if (x == 0) return 64;
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanReverse64(&index, x);
    return 63 - static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_clzll(x));
#endif
}

// The lowest `n` bits set, n up to 64.
inline std::uint64_t low_bits(unsigned n) {
    return n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
}

// Length of the stretch of set bits of `m` that starts at bit 0.
inline unsigned ones_from_start(std::uint64_t m) { return trailing_zeros(~m); }

// Without the popcnt instruction, which the x86-64 baseline lacks, the
// compilers would call a library routine; a kernel that has it uses its own.
inline unsigned popcount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The operations of a primitive that its instruction set does no faster:
// a primitive derives from this and declares only what it does better.
struct portable_operations {
    static unsigned popcount(std::uint64_t x) { return kernels::popcount(x); }
    static unsigned trailing_zeros(std::uint64_t x) { return kernels::trailing_zeros(x); }
    static void copy32(char* to, const char* from) { std::memcpy(to, from, 32); }
    static void copy64(char* to, const char* from) { std::memcpy(to, from, 64); }
    static constexpr bool has_expand = false;
    static char* expand(const char*, unsigned, std::uint64_t, const lone_line_feeds&, char* o) {
        return o;
    }
};

// ---- The strict walk's arithmetic, pure functions of the maps' bits.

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

}  // namespace genkwx::kernels
