// The classifier without vector instructions: eight bytes at a time in a
// 64-bit register.

#include <cstdint>

#include "markup/little_endian.hpp"
#include "markup/simd/window.hpp"

namespace genkwx::simd {

namespace {

// The high bit of each byte of `x` that equals `c`. Exact: no carry crosses
// from one byte into the next.
std::uint64_t equal(std::uint64_t x, char c) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t t = x ^ (0x0101010101010101u * static_cast<unsigned char>(c));
    return ~(((t & low7) + low7) | t) & ~low7;
}

// The high bits of the eight bytes as the low eight bits, byte 0 first.
std::uint64_t gather(std::uint64_t high_bits) {
    return ((high_bits >> 7) * 0x0102040810204080u) >> 56;
}

void classify(const char* p, std::size_t words, char tab_as, chunk_maps& maps) {
    const std::uint64_t flip = static_cast<unsigned char>('\t' ^ tab_as);
    for (std::size_t k = 0; k < words; ++k, p += 64) {
        std::uint64_t escapes = 0, breaks = 0, line_feeds = 0, blanks = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint64_t x = load_le(p + 8 * i);
            const std::uint64_t lf = equal(x, '\n');
            escapes |= gather(equal(x, '\\') | equal(x, '}')) << (8 * i);
            breaks |= gather(equal(x, '\r') | lf) << (8 * i);
            line_feeds |= gather(lf) << (8 * i);
            const std::uint64_t tabs = equal(x, '\t');
            blanks |= gather(equal(x, ' ') | tabs) << (8 * i);
            store_le(maps.spelled + 64 * k + 8 * i, x ^ ((tabs >> 7) * flip));
        }
        maps.set(k, window{escapes, breaks, line_feeds, blanks});
    }
    maps.close(words);
}

void escapes(const char* p, std::size_t words, std::uint64_t* out) {
    for (std::size_t k = 0; k < words; ++k, p += 64) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint64_t x = load_le(p + 8 * i);
            m |= gather(equal(x, '\\') | equal(x, '}')) << (8 * i);
        }
        out[k] = m;
    }
    out[words] = 0;
}

constexpr classifier body{"scalar", &classify, &escapes, nullptr};

}  // namespace

const classifier& scalar_classifier() { return body; }

}  // namespace genkwx::simd
