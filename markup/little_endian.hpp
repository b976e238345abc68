#pragma once

// Eight bytes as a 64-bit word with the first byte in the low bits, whatever
// the machine's byte order, so that bit arithmetic over the word lines up
// with byte positions.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace genkwx {

// The `n` (up to 8) bytes at `p`; the bytes past them read as zero.
inline std::uint64_t load_le(const char* p, std::size_t n = 8) {
    unsigned char b[8] = {};
    std::memcpy(b, p, n);
    std::uint64_t x = 0;
    for (unsigned i = 0; i < 8; ++i) x |= std::uint64_t{b[i]} << (8 * i);
    return x;
}

inline void store_le(char* p, std::uint64_t x) {
    unsigned char b[8];
    for (unsigned i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(x >> (8 * i));
    std::memcpy(p, b, 8);
}

}  // namespace genkwx
