// The byte-shuffle steps that the AVX2 and AVX-512 kernels share, written
// once and compiled into each: included (no include guard) inside the
// kernel's namespace and its instruction-set region, after <immintrin.h>,
// nibble_classes.hpp and walk_tables.hpp, so that each copy is built for its
// kernel's instructions and none is shared between kernels.

struct x86_shuffles {
    // The spelling of 32 bytes of indentation, from their low nibbles;
    // other bytes come out as garbage, which the stop does not keep.
    static void spell32(char* to, const char* from) {
        const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(nibble_classes.spelling));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_shuffle_epi8(table, v));
    }

    // Lone LFs are never next to each other, so the markup of 8 bytes is at
    // most 4 LFs' and 4 other bytes', which one 32-byte shuffle writes:
    // each lane of the source holds the 8 bytes and the alphabet.
    static_assert(lone_line_feeds::control_size == 32, "a group's control is not one shuffle");
    static char* expand(const char* p, unsigned n, std::uint64_t lone, const lone_line_feeds& how,
                        char* o) {
        const __m128i alphabet = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(how.alphabet));
        char* const end =
            o + n + static_cast<unsigned>(_mm_popcnt_u64(lone & low_bits(n))) * (how.markup_size - 1);
        // Always the word's 8 groups, unrolled, so that no group waits on a
        // test of the length: those past it copy bytes the markup does not
        // keep (they are not lone), as far as a whole word reaches.
        lone &= low_bits(n);
#pragma GCC unroll 8
        for (unsigned i = 0; i < 64; i += 8, lone >>= 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
            const __m256i source = _mm256_broadcastsi128_si256(_mm_unpacklo_epi64(bytes, alphabet));
            const unsigned group = static_cast<unsigned>(lone) & 0xFF;
            const __m256i control =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(how.shuffle[group]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_shuffle_epi8(source, control));
            o += how.size[group];
        }
        return end;
    }
};
