// The kernel with SSE2, which every x86-64 processor has: sixteen bytes per
// compare.

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/kernels/long_stop.hpp"
#include "markup/kernels/make_kernel.hpp"
#include "markup/kernels/primitive.hpp"
#include "markup/kernels/walk_arithmetic.hpp"

// Classifies text 64 bytes at a time as four 16-byte compares, whose results are laid side by side
// so that bit k of a map stands for byte k. The indentation moves run on the same 16-byte step,
// turning tabs into their letter. Bit counts, plain copies and the absence of an expansion are
// inherited from portable_operations, and nothing here keeps state between calls.
GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::sse2 {

namespace {

// Bit i is byte i's. Widened to 64 bits because callers shift it by up to 48: a hit at byte 5 of
// the fourth vector lands at bit 53.
std::uint64_t mask(__m128i hits) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)));
}

__m128i equal(__m128i v, format::byte_class c) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(c.first)),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8(c.second)));
}

// The indentation at `from` spelled: each tab turned into its letter.
void spell16(char* to, const char* from) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(format::tab ^ format::tab_letter));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i is_tab = _mm_cmpeq_epi8(v, _mm_set1_epi8(format::tab));
    // The compare gives 0xFF or 0 per byte, so the XOR changes tabs alone.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_xor_si128(v, _mm_and_si128(is_tab, flip)));
}

struct primitive : portable_operations {
    static void classify_block(const char* p, window& w) {
        // The loop only ORs bits in, so old ones must go first.
        w = window{};
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const unsigned s = 16 * i;
            w.escapes |= mask(equal(v, format::reserved_bytes)) << s;
            w.breaks |= mask(equal(v, format::break_bytes)) << s;
            w.line_feeds |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(format::line_feed))) << s;
            w.blanks |= mask(equal(v, format::blank_bytes)) << s;
        }
    }
    static std::uint64_t escapes_block(const char* p) {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            m |= mask(equal(v, format::reserved_bytes)) << (16 * i);
        }
        return m;
    }
    // The length is ignored: the full width is always read and written.
    static void spell32(char* to, const char* from, unsigned) {
        for (unsigned i = 0; i < 32; i += 16) spell16(to + i, from + i);
    }
    static void spell64(char* to, const char* from, unsigned) {
        for (unsigned i = 0; i < 64; i += 16) spell16(to + i, from + i);
    }
};

#include "markup/kernels/generic_walk.hpp"

bool supported() { return true; }

}  // namespace

// Without extern, a const at namespace scope would have internal linkage.
extern const kernel entry = make_kernel<walks>({"sse2", "SSE2 (every x86-64 processor)", &supported});

}  // namespace detail::kernels::sse2
GENKWX_END_NAMESPACE
