#pragma once

// What the writer's walks learn from the bytes of a chunk: one bit per byte
// for each class of byte they act on, 64 bytes to a word. A classifier body
// (scalar.cpp, sse2.cpp, avx2.cpp) fills these maps for a whole chunk at a
// time, so that the walks find every escape and run from the bits, and the
// one call per chunk lets the body be picked at run time.

#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace genkwx::simd {

// The bits of 64 bytes from some position on.
struct window {
    std::uint64_t escapes;     // backslash or closing brace
    std::uint64_t breaks;      // CR or LF
    std::uint64_t line_feeds;  // LF
    std::uint64_t blanks;      // blank or tab
};

// The maps of a chunk of up to `max_bytes`, and one word more, always zero,
// so that 64 bits can be read from any position inside the chunk.
struct chunk_maps {
    static constexpr std::size_t max_bytes = 1024;
    static constexpr std::size_t words = max_bytes / 64 + 1;
    std::uint64_t escapes[words];
    std::uint64_t breaks[words];
    std::uint64_t line_feeds[words];
    std::uint64_t blanks[words];
    // The chunk with each tab turned into the letter given to `classify`, so
    // that an indentation marker's spelling is a copy; 64 bytes of room
    // behind for copies that reach past the chunk.
    char spelled[max_bytes + 64];

    // Stores the bits of the 64 bytes of word `k`.
    void set(std::size_t k, const window& w) {
        escapes[k] = w.escapes;
        breaks[k] = w.breaks;
        line_feeds[k] = w.line_feeds;
        blanks[k] = w.blanks;
    }
    // Zeroes the word after the last of `count` filled ones.
    void close(std::size_t count) { set(count, window{}); }

    // The bits from byte `offset` on; those past the chunk are garbage or
    // zero and must be masked off.
    window at(std::size_t offset) const {
        const std::size_t i = offset / 64;
        const unsigned s = static_cast<unsigned>(offset % 64);
        return window{join(escapes, i, s), join(breaks, i, s), join(line_feeds, i, s),
                      join(blanks, i, s)};
    }

private:
    static std::uint64_t join(const std::uint64_t* m, std::size_t i, unsigned s) {
        // Two shifts for the upper word, so that s == 0 shifts it out whole.
        return (m[i] >> s) | ((m[i + 1] << 1) << (63 - s));
    }
};

// How to write 8 bytes of text whose only stops are lone LFs, for each of
// the 256 ways the LFs can lie among them: a byte shuffle over a source of
// the 8 bytes followed by `alphabet`, the bytes the markup of a lone LF is
// made of. The walk fills it from the format's emitter.
struct lone_line_feeds {
    // The markup of a lone LF may be this long for a group to fit `shuffle`.
    static constexpr std::size_t max_markup = 6;
    unsigned char alphabet[8];
    unsigned markup_size;
    unsigned char shuffle[256][8 * max_markup];
    unsigned char size[256];
};

// A classifier body. `classify` fills the maps for the `words` 64-byte
// windows from `p` on (all 64 * words bytes readable), zeroes the word after
// them and spells the bytes with each tab as `tab_as`; `escapes` fills the
// escapes alone. `expand`, where the body has a byte shuffle, writes the
// markup of the `n` (up to 64) bytes at `p` to `o` and returns its end, when
// their only stops are lone LFs, at the bits of `lone`; stores may reach 48
// bytes past the end and loads 8 bytes past p + n.
struct classifier {
    const char* name;
    void (*classify)(const char* p, std::size_t words, char tab_as, chunk_maps& maps);
    void (*escapes)(const char* p, std::size_t words, std::uint64_t* escapes);
    char* (*expand)(const char* p, unsigned n, std::uint64_t lone, const lone_line_feeds& how,
                    char* o);
};

// The bodies this build has; sse2 and avx2 only where the target has them
// (GENKWX_SIMD), avx2 only when the processor and system support it.
const classifier& scalar_classifier();
const classifier* sse2_classifier();
const classifier* avx2_classifier();
// The best of them.
const classifier& selected_classifier();

// Trailing zero bits; 64 for zero, so that a run filling the rest of a
// window needs no special case.
inline unsigned trailing_zeros_nonzero(std::uint64_t x);
inline unsigned trailing_zeros(std::uint64_t x) { return x == 0 ? 64 : trailing_zeros_nonzero(x); }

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

// The lowest `n` bits set, n up to 64.
inline std::uint64_t low_bits(unsigned n) {
    return n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
}

// Length of the stretch of set bits of `m` that starts at bit 0.
inline unsigned ones_from_start(std::uint64_t m) { return trailing_zeros(~m); }

// Without the popcnt instruction, which the x86-64 baseline lacks, the
// compilers would call a library routine.
inline unsigned popcount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

}  // namespace genkwx::simd
