#pragma once

// The window classification without vector instructions: eight bytes at a
// time in a 64-bit register.

#include <cstdint>
#include <cstring>

#include "markup/simd/window.hpp"

namespace genkwx::simd {

struct scalar {
    static window classify(const char* p) {
        window w{0, 0, 0, 0};
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint64_t x = load8(p + 8 * i);
            const std::uint64_t lf = equal(x, '\n');
            const unsigned s = 8 * i;
            w.escapes |= gather(equal(x, '\\') | equal(x, '}')) << s;
            w.breaks |= gather(equal(x, '\r') | lf) << s;
            w.line_feeds |= gather(lf) << s;
            w.blanks |= gather(equal(x, ' ') | equal(x, '\t')) << s;
        }
        return w;
    }

    static std::uint64_t escapes(const char* p) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint64_t x = load8(p + 8 * i);
            m |= gather(equal(x, '\\') | equal(x, '}')) << (8 * i);
        }
        return m;
    }

    static void replace16(char* out, const char* in, char from, char to) {
        const std::uint64_t flip = static_cast<unsigned char>(from ^ to);
        for (unsigned i = 0; i < 16; i += 8) {
            std::uint64_t x;
            std::memcpy(&x, in + i, 8);
            // equal() works on the value, whatever the byte order.
            x ^= (equal(x, from) >> 7) * flip;
            std::memcpy(out + i, &x, 8);
        }
    }

    // The high bit of each byte of `x` that equals `c`. Exact: no carry
    // crosses from one byte into the next.
    static std::uint64_t equal(std::uint64_t x, char c) {
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
        const std::uint64_t t = x ^ (0x0101010101010101u * static_cast<unsigned char>(c));
        return ~(((t & low7) + low7) | t) & ~low7;
    }

    // The high bits of the eight bytes as the low eight bits, byte 0 first.
    static std::uint64_t gather(std::uint64_t high_bits) {
        return ((high_bits >> 7) * 0x0102040810204080u) >> 56;
    }

    static std::uint64_t load8(const char* p) {
        // Byte 0 must land in the low byte, whatever the machine's order.
        unsigned char b[8];
        std::memcpy(b, p, 8);
        std::uint64_t x = 0;
        for (unsigned i = 0; i < 8; ++i) x |= std::uint64_t{b[i]} << (8 * i);
        return x;
    }
};

}  // namespace genkwx::simd
