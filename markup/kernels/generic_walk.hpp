// The writer's walks over a chunk, written once and compiled into each
// kernel as its `walks`: included (no include guard) inside the kernel's
// namespace, after its `primitive` (primitive.hpp), so that every kernel's
// copy is built for its instruction set and no copy is shared between
// kernels. The kernel's file has included make_kernel.hpp, primitive.hpp,
// walk_arithmetic.hpp, long_stop.hpp, format.hpp and <cstring> before its
// namespace, and makes its entry with make_kernel<walks>.

struct walks {
    // A block's loads and 64-byte copies reach this far past the chunk and
    // past the markup kept.
    static_assert(64 <= read_slack && 64 <= output_slack, "a block's moves reach past the slack");

    static void classify(const char* base, std::size_t size, chunk_maps& maps) {
        const std::size_t words = (size + 63) / 64;
        std::uint64_t crs = 0;
        for (std::size_t k = 0; k < words; ++k) {
            window w;
            primitive::classify_block(base + 64 * k, w);
            maps.set(k, w);
            crs |= w.breaks ^ w.line_feeds;
        }
        maps.carriage_returns = crs;
        maps.close(size);
    }

    // Escapes, all else copied, 64 bytes a step: a block without any in one
    // move, which is nearly every block of real text. Whole blocks first, so
    // that only the last is cut to the text's end.
    static char* plain(const char* base, const char* end, char* o) {
        const char* p = base;
        for (; end - p >= 64; p += 64) o = plain_block(p, 64, o);
        if (p < end) o = plain_block(p, static_cast<unsigned>(end - p), o);
        return o;
    }
    static char* plain_block(const char* p, unsigned limit, char* o) {
        std::uint64_t stops = primitive::escapes_block(p) & low_bits(limit);
        primitive::copy64(o, p);
        if (stops == 0) return o + limit;
        unsigned pos = 0;
        for (;;) {
            const unsigned k = trailing_zeros_nonzero(stops);
            stops &= stops - 1;
            o += k - pos;
            format::write_escaped(o, p[k]);
            pos = k + 1;
            primitive::copy64(o, p + pos);
            if (stops == 0) return o + (limit - pos);
        }
    }

    template <std::size_t width>
    static void copy_wide(char* to, const char* from) {
        static_assert(width == 32 || width == 64, "the kernels move 32 or 64 bytes");
        if constexpr (width == 32) {
            primitive::copy32(to, from);
        } else {
            primitive::copy64(to, from);
        }
    }

    template <std::size_t width>
    static void spell_wide(char* to, const char* from, unsigned n) {
        static_assert(width == 32 || width == 64, "the kernels spell 32 or 64 bytes");
        if constexpr (width == 32) {
            primitive::spell32(to, from, n);
        } else {
            primitive::spell64(to, from, n);
        }
    }

    // The markup of a stop in stores of `width` bytes (see
    // format::short_stop_limit): the head from its table entry, the raw run,
    // and the opener and spelling, whose close only an indentation keeps.
    template <std::size_t width>
    static char* write_stop(char* o, const char* at, unsigned breaks, unsigned lfs, unsigned indent) {
        // Masks and sums rather than choices, which compilers would make
        // branches that real text mispredicts.
        const auto& heads = format::stop_heads;
        const unsigned run = breaks != 0;
        const unsigned entry = lfs + run;
        copy_wide<width>(o, heads.bytes[entry]);
        o += heads.size[entry];
        copy_wide<width>(o, at);
        o += breaks + indent + (1 - run);
        std::memcpy(o, heads.opener, sizeof heads.opener);
        spell_wide<width>(o + format::marker_open_size, at + breaks, indent);
        o[format::marker_open_size + indent] = format::marker_close;
        return o + ((format::marker_open_size + indent + 1) & (0u - (indent != 0)));
    }
    static char* short_stop(char* o, const char* at, unsigned breaks, unsigned lfs, unsigned indent) {
        return write_stop<32>(o, at, breaks, lfs, indent);
    }
    static char* medium_stop(char* o, const char* at, unsigned breaks, unsigned lfs, unsigned indent) {
        return write_stop<64>(o, at, breaks, lfs, indent);
    }

    static constexpr bool has_expand = primitive::has_expand;
    static_assert(64 + lone_line_feeds::control_size <= output_slack,
                  "a word's expansion stores past the slack");
    static char* expand(const char* p, unsigned n, std::uint64_t lone, char* o) {
        return primitive::expand(p, n, lone, lone_line_feed_tables(), o);
    }

    // The stops of [from, to) as a list of their offsets, the bits of each
    // word turned into offsets four at a time (offsets_per_step), so that
    // only a word of more than four stops (rare outside short lines) costs a
    // branch that text can mispredict. A word of short regular lines, five stops or more that
    // are all lone LFs, is one entry (its start, marked `expand_word`, and
    // its lone LFs in `lone_of`) where the kernel has the expansion.
    static constexpr std::uint16_t expand_word = 0x8000;
    static_assert(chunk_maps::max_bytes < expand_word, "stop offsets collide with the mark");
    // A word's offsets are written this many at a time, however few stops it
    // has: the list holds a stop for each byte of a chunk, and what the last
    // step writes past them.
    static constexpr unsigned offsets_per_step = 4;
    static constexpr std::size_t stop_list_size = chunk_maps::max_bytes + offsets_per_step;

    static std::size_t list_stops(const chunk_maps& m, std::size_t from, std::size_t to,
                                  std::uint16_t* list, std::uint64_t* lone_of) {
        std::uint16_t* out = list;
        const std::size_t first = from / 64, last = (to - 1) / 64;
        // Whether the byte before the word is a break, so that a run that
        // goes on into the next word does not start there again. At `from`
        // the walk is outside any run.
        std::uint64_t carry = 0;
        for (std::size_t i = first; i <= last; ++i) {
            const std::size_t word_start = 64 * i;
            const unsigned lo = i == first ? static_cast<unsigned>(from - word_start) : 0;
            const unsigned hi = i == last ? static_cast<unsigned>(to - word_start) : 64;
            const std::uint64_t breaks = chunk_maps::word(m.breaks, i);
            const std::uint64_t after_break = (breaks << 1) | carry;
            carry = breaks >> 63;
            const std::uint64_t all =
                word_stops(chunk_maps::word(m.escapes, i), breaks, after_break, lo, hi);
            std::uint64_t stops = all;
            const unsigned count = primitive::popcount(stops);
            if (count > offsets_per_step) {
                if constexpr (has_expand) {
                    // Short regular lines: a word of five stops or more, all
                    // lone LFs, in one go.
                    const std::uint64_t lone = lone_line_feeds_of(
                        chunk_maps::word(m.line_feeds, i), after_break,
                        chunk_maps::window_from(m.breaks, word_start + 1),
                        chunk_maps::window_from(m.blanks, word_start + 1));
                    if ((all & ~lone) == 0) {
                        lone_of[i] = lone;
                        *out++ = static_cast<std::uint16_t>(word_start | expand_word);
                        continue;
                    }
                }
                for (unsigned k = 0; k < count; ++k) {
                    out[k] = static_cast<std::uint16_t>(word_start + primitive::trailing_zeros(stops));
                    stops &= stops - 1;
                }
            } else {
                for (unsigned k = 0; k < offsets_per_step; ++k) {
                    out[k] = static_cast<std::uint16_t>(word_start + primitive::trailing_zeros(stops));
                    stops &= stops - 1;
                }
            }
            out += count;
        }
        return static_cast<std::size_t>(out - list);
    }

    // The stop at byte `s`, measured from the maps and written by
    // arithmetic, whatever its kind: the output's end and the byte after the
    // stop. `crs`: the chunk has CRs, so the LFs of a run must be counted.
    struct stop_end {
        char* o;
        std::size_t next;
    };
    template <bool crs>
    static stop_end write_stop_at(const chunk_maps& m, const char* base, std::size_t s, char* o) {
        const unsigned run = breaks_at_stop(chunk_maps::bits_from(m.breaks, s));
        // The blanks after the run from the same load as its start: a
        // stretch cut short by the bits seen is at least valid_bits long with
        // the run, too long for a medium stop, and the long stop measures it
        // again.
        const stop_length n =
            measure_stop(run, chunk_maps::bits_from(m.blanks, s) >> run, format::short_stop_limit);
        const unsigned lfs =
            crs ? primitive::popcount(chunk_maps::bits_from(m.line_feeds, s) & low_bits(n.breaks)) : n.breaks;
        if (n.short_stop) {
            o = write_stop<32>(o, base + s, n.breaks, lfs, n.indent);
        } else if (n.breaks + n.indent < format::medium_stop_limit) {
            // Deep indentation: the same in wider stores.
            o = write_stop<64>(o, base + s, n.breaks, lfs, n.indent);
        } else {
            const long_stop l = write_long_stop(m, base, s, o);
            return stop_end{l.o, l.next};
        }
        return stop_end{o, s + n.breaks + n.indent + (n.breaks == 0)};
    }

    // The text of [pos, s) copied 64 bytes a store.
    static char* copy_text(char* o, const char* base, std::size_t pos, std::size_t s) {
        primitive::copy64(o, base + pos);
        for (std::size_t p = pos + 64; p < s; p += 64) primitive::copy64(o + (p - pos), base + p);
        return o + (s - pos);
    }

    // The strict walk over the list of stops: the text between them copied
    // 64 bytes a store, and each stop written by write_stop_at. The list is
    // made before any stop is written, so that finding the stops does not
    // wait on the stops before them: a walk that looked for each next stop
    // from the end of the last ran fewer instructions and measured slower.
    template <bool crs>
    static char* strict_walk(const chunk_maps& m, const char* base, std::size_t pos, std::size_t to,
                             char* o) {
        std::uint16_t list[stop_list_size];
        std::uint64_t lone_of[chunk_maps::words];
        const std::uint16_t* const end = list + list_stops(m, pos, to, list, lone_of);
        for (const std::uint16_t* e = list; e != end; ++e) {
            const std::size_t s = *e;
            if (has_expand && (s & expand_word) != 0) {
                // A word of short regular lines; a run may have reached into it.
                const std::size_t word_start = s & ~std::size_t{expand_word};
                const std::size_t word_end = word_start + 64 < to ? word_start + 64 : to;
                if (pos < word_start) {
                    o = copy_text(o, base, pos, word_start);
                    pos = word_start;
                }
                const std::uint64_t lone = lone_of[word_start / 64] >> (pos - word_start);
                o = primitive::expand(base + pos, static_cast<unsigned>(word_end - pos), lone,
                                      lone_line_feed_tables(), o);
                pos = word_end;
                continue;
            }
            // The text before the stop: rarely longer than one store.
            o = copy_text(o, base, pos, s);
            const stop_end written = write_stop_at<crs>(m, base, s, o);
            o = written.o;
            pos = written.next;
        }
        return copy_text(o, base, pos, to);
    }

    static char* strict(const chunk_maps& m, const char* base, std::size_t from, std::size_t to,
                        char* o) {
        return m.carriage_returns != 0 ? strict_walk<true>(m, base, from, to, o)
                                       : strict_walk<false>(m, base, from, to, o);
    }
};
