// The kernel without vector instructions: eight bytes at a time in a 64-bit
// register. Every build has it, and it is what a processor without a better
// kernel runs.

#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/kernels/long_stop.hpp"
#include "markup/kernels/make_kernel.hpp"
#include "markup/kernels/primitive.hpp"
#include "markup/kernels/walk_arithmetic.hpp"
#include "markup/little_endian.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::scalar {

namespace {

// The high bit of each byte of `x` that equals `c`. Exact: no carry crosses
// from one byte into the next.
std::uint64_t equal(std::uint64_t x, char c) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t t = x ^ (0x0101010101010101u * static_cast<unsigned char>(c));
    return ~(((t & low7) + low7) | t) & ~low7;
}

std::uint64_t equal(std::uint64_t x, format::byte_class c) {
    return equal(x, c.first) | equal(x, c.second);
}

// The high bits of the eight bytes as the low eight bits, byte 0 first.
std::uint64_t gather(std::uint64_t high_bits) {
    return ((high_bits >> 7) * 0x0102040810204080u) >> 56;
}

// The `n` bytes of indentation at `from` spelled, 8 bytes a step: each tab
// turned into its letter. Only as many steps as the indentation needs, as
// each costs several instructions here and most stops have none.
template <unsigned width>
void spell(char* to, const char* from, unsigned n) {
    constexpr std::uint64_t flip = static_cast<unsigned char>(format::tab ^ format::tab_letter);
    for (unsigned i = 0; i < n && i < width; i += 8) {
        const std::uint64_t x = load_le(from + i);
        store_le(to + i, x ^ ((equal(x, format::tab) >> 7) * flip));
    }
}

struct primitive : portable_operations {
    static void classify_block(const char* p, window& w) {
        w = window{};
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint64_t x = load_le(p + 8 * i);
            w.escapes |= gather(equal(x, format::reserved_bytes)) << (8 * i);
            w.breaks |= gather(equal(x, format::break_bytes)) << (8 * i);
            w.line_feeds |= gather(equal(x, format::line_feed)) << (8 * i);
            w.blanks |= gather(equal(x, format::blank_bytes)) << (8 * i);
        }
    }
    static std::uint64_t escapes_block(const char* p) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 8; ++i) m |= gather(equal(load_le(p + 8 * i), format::reserved_bytes)) << (8 * i);
        return m;
    }
    static void spell32(char* to, const char* from, unsigned n) { spell<32>(to, from, n); }
    static void spell64(char* to, const char* from, unsigned n) { spell<64>(to, from, n); }
};

#include "markup/kernels/generic_walk.hpp"

bool supported() { return true; }

}  // namespace

extern const kernel entry = make_kernel<walks>({"scalar", "nothing", &supported});

}  // namespace detail::kernels::scalar
GENKWX_END_NAMESPACE
