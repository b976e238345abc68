#pragma once

// Eight bytes as a 64-bit word with the first byte in the low bits, whatever
// the machine's byte order, so that bit arithmetic over the word lines up
// with byte positions. Written out byte by byte, not as loops: GCC makes the
// straight form one load or store at -O2, where it left the loops byte by
// byte (and at -O3 in places).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

GENKWX_BEGIN_NAMESPACE
namespace detail {

// The `n` (up to 8) bytes at `p`; the bytes past them read as zero.
inline std::uint64_t load_le(const char* p, std::size_t n = 8) {
    unsigned char b[8] = {};
    std::memcpy(b, p, n);
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
           std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
           std::uint64_t{b[6]} << 48 | std::uint64_t{b[7]} << 56;
}

inline void store_le(char* p, std::uint64_t x) {
    const unsigned char b[8] = {
        static_cast<unsigned char>(x),       static_cast<unsigned char>(x >> 8),
        static_cast<unsigned char>(x >> 16), static_cast<unsigned char>(x >> 24),
        static_cast<unsigned char>(x >> 32), static_cast<unsigned char>(x >> 40),
        static_cast<unsigned char>(x >> 48), static_cast<unsigned char>(x >> 56)};
    std::memcpy(p, b, 8);
}

}  // namespace detail
GENKWX_END_NAMESPACE
