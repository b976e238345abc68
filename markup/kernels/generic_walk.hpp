// The writer's walks over a chunk, written once and compiled into each
// kernel: included (no include guard) inside the kernel's namespace, after
// its `primitive`, which offers
//   classify_block(p, w, spelled): the maps of the 64 bytes at p into w and
//       the bytes with tabs spelled (format::tab_letter) at `spelled`;
//   escapes_block(p): the reserved bytes' bits of the 64 bytes at p;
//   popcount(x);
//   has_expand, and expand(p, n, lone, tables, o) where it is true.
// The kernel's file has included kernel.hpp, format.hpp, long_stop.hpp and
// <cstring> before its namespace.

void classify(const char* base, std::size_t size, chunk_maps& maps) {
    const std::size_t words = (size + 63) / 64;
    for (std::size_t k = 0; k < words; ++k) {
        window w;
        primitive::classify_block(base + 64 * k, w, maps.spelled + 64 * k);
        maps.set(k, w);
    }
    maps.close(size);
}

// Escapes, all else copied, 64 bytes a step.
char* plain(const char* base, const char* end, char* o) {
    for (const char* p = base; p < end; p += 64) {
        const std::size_t left = static_cast<std::size_t>(end - p);
        const unsigned limit = left < 64 ? static_cast<unsigned>(left) : 64;
        std::uint64_t stops = primitive::escapes_block(p) & low_bits(limit);
        unsigned pos = 0;
        for (;;) {
            std::memcpy(o, p + pos, 64);
            if (stops == 0) {
                o += limit - pos;
                break;
            }
            const unsigned k = trailing_zeros_nonzero(stops);
            stops &= stops - 1;
            o += k - pos;
            format::write_escaped(o, p[k]);
            pos = k + 1;
        }
    }
    return o;
}

// The strict walk, a word of the maps at a time: the text between stops is
// copied 64 bytes a store, and each stop is measured from the maps and
// written by arithmetic, whatever its kind. `crs`: the chunk has CRs, so
// the LFs of a run must be counted. The output position stays in `o`; only
// runs too long for a short stop leave the loop.
template <bool crs>
char* strict_walk(const chunk_maps& m, const char* base, std::size_t pos, std::size_t to,
                  char* o) {
    while (pos < to) {
        const std::size_t i = pos / 64;
        const std::size_t word_start = 64 * i;
        const char* const word = base + word_start;
        const unsigned limit = to - word_start < 64 ? static_cast<unsigned>(to - word_start) : 64;
        unsigned at = static_cast<unsigned>(pos - word_start);
        const std::uint64_t breaks = chunk_maps::word(m.breaks, i);
        std::uint64_t stops = word_stops(chunk_maps::word(m.escapes, i), breaks, at, limit);
        if constexpr (primitive::has_expand) {
            // Short regular lines: a word of four stops or more, all lone
            // LFs, in one go; fewer go faster stop by stop.
            const std::uint64_t lone = lone_line_feeds_of(
                chunk_maps::word(m.line_feeds, i), breaks,
                chunk_maps::window_from(m.breaks, word_start + 1),
                chunk_maps::window_from(m.blanks, word_start + 1));
            const std::uint64_t second = stops & (stops - 1), third = second & (second - 1);
            // One branch for the test, which text of mixed lines would mispredict.
            const bool many = (third & (third - 1)) != 0, all_lone = (stops & ~lone) == 0;
            if (many & all_lone) {
                o = primitive::expand(word + at, limit - at, lone >> at, lone_line_feed_tables(), o);
                pos = word_start + limit;
                continue;
            }
        }
        for (;;) {
            std::memcpy(o, word + at, 64);
            if (stops == 0) {
                o += limit - at;
                pos = word_start + limit;
                break;
            }
            const unsigned k = trailing_zeros_nonzero(stops);
            stops &= stops - 1;
            o += k - at;
            const std::size_t s = word_start + k;
            const unsigned run = breaks_at_stop(chunk_maps::bits_from(m.breaks, s));
            const stop_length n =
                measure_stop(run, chunk_maps::bits_from(m.blanks, s + run), format::short_stop_limit);
            if (!n.short_stop) {
                const long_stop l = write_long_stop(m, base, s, o);
                o = l.o;
                pos = l.next;
                break;
            }
            const unsigned lfs =
                crs ? primitive::popcount(chunk_maps::bits_from(m.line_feeds, s) & low_bits(n.breaks))
                    : n.breaks;
            o = format::write_short_stop(o, base + s, m.spelled + s + n.breaks, n.breaks, lfs,
                                         n.indent);
            at = k + n.breaks + n.indent + (n.breaks == 0);
            if (at >= limit) {
                // The stop ran into the next word, or to the end.
                pos = word_start + at;
                break;
            }
        }
    }
    return o;
}

char* strict(const chunk_maps& m, const char* base, std::size_t from, std::size_t to, char* o) {
    std::uint64_t crs = 0;
    for (std::size_t i = from / 64; i * 64 < to; ++i) {
        crs |= chunk_maps::word(m.breaks, i) ^ chunk_maps::word(m.line_feeds, i);
    }
    return crs != 0 ? strict_walk<true>(m, base, from, to, o) : strict_walk<false>(m, base, from, to, o);
}
