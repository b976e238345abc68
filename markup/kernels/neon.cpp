// The kernel with Advanced SIMD (NEON), which every AArch64 processor has:
// sixteen bytes per compare, table lookups that spell indentation and write
// short lines eight bytes at a time, and a population count in the vector unit.

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/kernels/long_stop.hpp"
#include "markup/kernels/make_kernel.hpp"
#include "markup/kernels/nibble_classes.hpp"
#include "markup/kernels/primitive.hpp"
#include "markup/kernels/walk_arithmetic.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::neon {

namespace {

// NEON has no byte movemask. The 64 bytes are loaded de-interleaved (vld4:
// lane i of part k is byte 4i + k), so that after the compares three
// shift-inserts gather the four parts' answers for bytes 4i..4i+3 into the
// high nibble of byte i, a fourth copies it into the low one, and a narrowing
// shift packs two nibbles a byte: bit j of the word is byte j, as the maps
// have it.
std::uint64_t mask(uint8x16_t part0, uint8x16_t part1, uint8x16_t part2, uint8x16_t part3) {
    const uint8x16_t low = vsriq_n_u8(part1, part0, 1);
    const uint8x16_t high = vsriq_n_u8(part3, part2, 1);
    const uint8x16_t both = vsriq_n_u8(high, low, 2);
    const uint8x16_t nibbles = vsriq_n_u8(both, both, 4);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(nibbles), 4)), 0);
}

uint8x16_t equal(uint8x16_t v, char c) {
    return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c)));
}

uint8x16_t equal(uint8x16_t v, format::byte_class c) {
    return vorrq_u8(equal(v, c.first), equal(v, c.second));
}

// The classes of one part. Four named parts rather than arrays of vectors,
// which GCC keeps on the stack.
struct part_classes {
    uint8x16_t escapes, breaks, line_feeds, blanks;
};
part_classes classes_of(uint8x16_t v) {
    return part_classes{equal(v, format::reserved_bytes), equal(v, format::break_bytes),
                        equal(v, format::line_feed), equal(v, format::blank_bytes)};
}

const std::uint8_t* bytes(const char* p) { return reinterpret_cast<const std::uint8_t*>(p); }
std::uint8_t* bytes(char* p) { return reinterpret_cast<std::uint8_t*>(p); }

// The indentation at `from` spelled by a lookup of each byte's low nibble
// (nibble_classes.hpp); other bytes come out as garbage, which the stop does
// not keep.
void spell16(char* to, const char* from) {
    const uint8x16_t table = vld1q_u8(nibble_classes.spelling);
    vst1q_u8(bytes(to), vqtbl1q_u8(table, vandq_u8(vld1q_u8(bytes(from)), vdupq_n_u8(0x0F))));
}

struct primitive {
    static void classify_block(const char* p, window& w) {
        const uint8x16x4_t v = vld4q_u8(bytes(p));
        const part_classes c0 = classes_of(v.val[0]), c1 = classes_of(v.val[1]),
                           c2 = classes_of(v.val[2]), c3 = classes_of(v.val[3]);
        w = window{mask(c0.escapes, c1.escapes, c2.escapes, c3.escapes),
                   mask(c0.breaks, c1.breaks, c2.breaks, c3.breaks),
                   mask(c0.line_feeds, c1.line_feeds, c2.line_feeds, c3.line_feeds),
                   mask(c0.blanks, c1.blanks, c2.blanks, c3.blanks)};
    }
    static std::uint64_t escapes_block(const char* p) {
        const uint8x16x4_t v = vld4q_u8(bytes(p));
        return mask(equal(v.val[0], format::reserved_bytes), equal(v.val[1], format::reserved_bytes),
                    equal(v.val[2], format::reserved_bytes), equal(v.val[3], format::reserved_bytes));
    }
    static unsigned popcount(std::uint64_t x) {
        return vaddv_u8(vcnt_u8(vcreate_u8(x)));
    }
    static unsigned trailing_zeros(std::uint64_t x) { return detail::trailing_zeros(x); }
    static void copy32(char* to, const char* from) {
        vst1q_u8_x2(bytes(to), vld1q_u8_x2(bytes(from)));
    }
    static void copy64(char* to, const char* from) {
        vst1q_u8_x4(bytes(to), vld1q_u8_x4(bytes(from)));
    }
    static void spell32(char* to, const char* from, unsigned) {
        for (unsigned i = 0; i < 32; i += 16) spell16(to + i, from + i);
    }
    static void spell64(char* to, const char* from, unsigned) {
        for (unsigned i = 0; i < 64; i += 16) spell16(to + i, from + i);
    }
    // The lone-LF shuffles as table lookups: their padding index (0x80)
    // lies outside the 16-byte table, which gives zero, as it must. Lone
    // LFs are never next to each other, so the markup of 8 bytes is at most
    // 4 LFs' and 4 other bytes', which two lookups write.
    static constexpr bool has_expand = true;
    static_assert(lone_line_feeds::control_size == 32, "a group's control is not two lookups");
    static char* expand(const char* p, unsigned n, std::uint64_t lone, const lone_line_feeds& how,
                        char* o) {
        const uint8x8_t alphabet = vld1_u8(how.alphabet);
        char* const end = o + n + popcount(lone & low_bits(n)) * (how.markup_size - 1);
        // Always the word's 8 groups, unrolled, so that no group waits on a
        // test of the length: those past it copy bytes the markup does not
        // keep (they are not lone), as far as a whole word reaches.
        lone &= low_bits(n);
#pragma GCC unroll 8
        for (unsigned i = 0; i < 64; i += 8, lone >>= 8) {
            const uint8x16_t source = vcombine_u8(vld1_u8(bytes(p + i)), alphabet);
            const unsigned group = static_cast<unsigned>(lone) & 0xFF;
            const unsigned char* s = how.shuffle[group];
            vst1q_u8(bytes(o), vqtbl1q_u8(source, vld1q_u8(s)));
            vst1q_u8(bytes(o + 16), vqtbl1q_u8(source, vld1q_u8(s + 16)));
            o += how.size[group];
        }
        return end;
    }
};

#include "markup/kernels/generic_walk.hpp"

// Part of the AArch64 baseline.
bool supported() { return true; }

}  // namespace

extern const kernel entry =
    make_kernel<walks>({"neon", "Advanced SIMD (every AArch64 processor)", &supported});

}  // namespace detail::kernels::neon
GENKWX_END_NAMESPACE
