#pragma once

// The conversion itself, over a given window classifier body (simd/): the
// read loop, the walks over a chunk and the runs held across chunks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "markup/format.hpp"
#include "markup/output.hpp"
#include "markup/run_source.hpp"
#include "markup/simd/window.hpp"
#include "markup/whitespace_run.hpp"

namespace genkwx {

enum class mode { plain, strict };

namespace detail {

constexpr std::size_t read_size = simd::chunk_maps::max_bytes;
// Behind the 1024 bytes a read fills: room for the 64-byte copies and the
// 32-byte steps of a run's copy that start at any byte of the chunk.
constexpr std::size_t read_slack = 64;
// One area for the whole process: the conversion runs once per process.
extern char read_buffer[read_size + read_slack];

// Where markup collects before it goes to the stream; like the read buffer,
// one for the process. Large enough for a file buffer to pass blocks on.
constexpr std::size_t write_area_size = 128 * 1024;
extern char write_area[write_area_size];

// Output room for the markup of `size` input bytes: a lone LF between two
// other bytes, "\x{n}" and itself, is the most any byte costs; the walks'
// stores may reach past what they keep.
constexpr std::size_t room_for(std::size_t size) { return 6 * size + 2 * direct_out::slack; }
static_assert(room_for(read_size) <= write_area_size, "write area too small for a chunk");

// A chunk of input with the classifier's maps of its bytes.
struct chunk {
    const char* base;
    const char* end;
    const simd::chunk_maps& maps;

    simd::window at(const char* p) const { return maps.at(static_cast<std::size_t>(p - base)); }
    const char* spelled(const char* p) const { return maps.spelled + (p - base); }
};

// The markup of the stops that need no measuring: an escaped byte, and a
// lone LF with neither a break nor a blank behind it. Each is a few fixed
// bytes, taken once from the format's own emitters, so that the walk can
// write any of them with one store and no branch on which it is.
class fixed_stops {
public:
    static constexpr std::size_t max_size = 8;

    explicit fixed_stops(const simd::classifier& body) {
        char runs[64] = {'\n'};
        char out[256];
        direct_out d{out};
        format::write_runs(d, span_run{runs, 1, 1, nullptr}, span_run{runs + 1, 0, 0, runs + 1},
                           true);
        usable_ = learn('\n', out, d.o);
        for (const char c : {'\\', '}'}) {
            char* o = out;
            format::write_escaped(o, c);
            usable_ = learn(c, out, o) && usable_;
        }
        if (usable_ && body.expand != nullptr && learn_groups()) expand_ = body.expand;
    }

    // False if some such markup is longer than one store can write; the walk
    // then measures every stop.
    bool usable() const { return usable_; }

    // Writes the markup of the stop byte `c` at `o`, storing max_size bytes.
    void write(char*& o, char c) const {
        const entry& e = entries_[static_cast<unsigned char>(c)];
        std::memcpy(o, e.bytes, max_size);
        o += e.size;
    }

    // Whether the body can write a stretch whose stops are all lone LFs at
    // once, and doing it: see simd::classifier.
    bool expands() const { return expand_ != nullptr; }
    char* expand(const char* p, unsigned n, std::uint64_t lone, char* o) const {
        return expand_(p, n, lone, groups_, o);
    }

private:
    bool learn_groups() {
        const entry& lf = entries_[static_cast<unsigned char>('\n')];
        if (lf.size == 0 || lf.size > simd::lone_line_feeds::max_markup) return false;
        unsigned char at[max_size];
        unsigned letters = 0;
        for (std::size_t j = 0; j < lf.size; ++j) {
            const auto byte = static_cast<unsigned char>(lf.bytes[j]);
            unsigned a = 0;
            while (a < letters && groups_.alphabet[a] != byte) ++a;
            if (a == letters) {
                if (letters == sizeof groups_.alphabet) return false;
                groups_.alphabet[letters++] = byte;
            }
            at[j] = static_cast<unsigned char>(8 + a);
        }
        for (unsigned group = 0; group < 256; ++group) {
            unsigned char* s = groups_.shuffle[group];
            std::size_t n = 0;
            for (unsigned i = 0; i < 8; ++i) {
                if ((group >> i & 1) == 0) {
                    s[n++] = static_cast<unsigned char>(i);
                    continue;
                }
                for (std::size_t j = 0; j < lf.size; ++j) s[n++] = at[j];
            }
            groups_.size[group] = static_cast<unsigned char>(n);
            while (n < sizeof groups_.shuffle[group]) s[n++] = 0x80;
        }
        groups_.markup_size = static_cast<unsigned>(lf.size);
        return true;
    }

    bool learn(char c, const char* from, const char* to) {
        const auto n = static_cast<std::size_t>(to - from);
        if (n > max_size) return false;
        entry& e = entries_[static_cast<unsigned char>(c)];
        std::memcpy(e.bytes, from, n);
        e.size = n;
        return true;
    }

    struct entry {
        char bytes[max_size] = {};
        std::size_t size = 0;
    };
    entry entries_[256];
    bool usable_ = false;
    simd::lone_line_feeds groups_{};
    decltype(simd::classifier::expand) expand_ = nullptr;
};

// Writes the held runs with their markers in strict mode, and empties both.
template <class Out>
void flush_pending_runs(Out& out, whitespace_run& break_run, whitespace_run& indent_run,
                        bool strict) {
    format::write_runs(out, held_run{break_run}, held_run{indent_run}, strict);
    break_run.clear();
    indent_run.clear();
}

// The plain markup of [base, end) at `o`: escapes, all else copied, 64
// bytes a step.
inline void plain_walk(const char* base, const char* end, const std::uint64_t* escapes, char*& o) {
    for (const char* p = base; p < end; p += 64, ++escapes) {
        const std::size_t left = static_cast<std::size_t>(end - p);
        const unsigned limit = left < 64 ? static_cast<unsigned>(left) : 64;
        std::uint64_t stops = *escapes & simd::low_bits(limit);
        unsigned pos = 0;
        for (;;) {
            std::memcpy(o, p + pos, 64);
            if (stops == 0) {
                o += limit - pos;
                break;
            }
            const unsigned k = simd::trailing_zeros_nonzero(stops);
            stops &= stops - 1;
            o += k - pos;
            format::write_escaped(o, p[k]);
            pos = k + 1;
        }
    }
}

// Length of the stretch of line breaks (or of blanks and tabs) from `p`, and
// the LFs in it. `reaches_end` when it runs up to `end`.
struct stretch {
    std::size_t length = 0;
    std::uint64_t lfs = 0;
    bool reaches_end = false;
};

inline stretch stretch_from(const chunk& c, const char* p, bool breaks) {
    stretch s;
    for (;;) {
        const simd::window w = c.at(p + s.length);
        const std::size_t left = static_cast<std::size_t>(c.end - p) - s.length;
        const unsigned limit = left < 64 ? static_cast<unsigned>(left) : 64;
        const unsigned n = simd::ones_from_start((breaks ? w.breaks : w.blanks) & simd::low_bits(limit));
        s.lfs += simd::popcount(w.line_feeds & simd::low_bits(n));
        s.length += n;
        if (n < limit) return s;
        if (left <= 64) {
            s.reaches_end = true;
            return s;
        }
    }
}

// A line-break run at `p` and its indentation, reaching past the word of
// the maps they start in. Writes them and returns the byte after, or returns
// nullptr if they reach `end`, for the caller to hold.
inline const char* write_long_runs(const chunk& c, const char* p, direct_out& out) {
    const stretch breaks = stretch_from(c, p, true);
    if (breaks.reaches_end) return nullptr;
    const char* indent = p + breaks.length;
    const stretch blanks = stretch_from(c, indent, false);
    if (blanks.reaches_end) return nullptr;
    format::write_runs(out, span_run{p, breaks.length, breaks.lfs, nullptr},
                       span_run{indent, blanks.length, 0, c.spelled(indent)}, true);
    return indent + blanks.length;
}

// Where the line-break run that starts at bit `k` of a window ends
// (`indent`) and where the indentation after it ends (`after`), and the LFs
// in it; `whole` is false if either reaches the end of `inside`, the window's
// bytes in the chunk. `from_k` has the bits from `k` on. Positions as masks
// of the bits from a position on make the ends a few logic operations,
// without shifts by an amount that could reach 64 or branches on the text.
struct run_ends {
    bool whole;
    unsigned indent;
    unsigned after;
    std::uint64_t lfs;
};

inline run_ends measure_run(std::uint64_t breaks, std::uint64_t blanks,
                            const std::uint64_t& line_feeds, std::uint64_t inside, unsigned k,
                            std::uint64_t from_k) {
    const std::uint64_t not_breaks = ~breaks & from_k;
    const std::uint64_t from_indent = 0 - (not_breaks & (0 - not_breaks));
    const std::uint64_t not_blanks = ~blanks & from_indent;
    if ((not_blanks & inside) == 0) return run_ends{false, 0, 0, 0};
    const unsigned indent = simd::trailing_zeros_nonzero(not_breaks);
    const unsigned after = simd::trailing_zeros_nonzero(not_blanks);
    const std::uint64_t run = from_k ^ from_indent;
    // Most files have no CRs, and then every break is an LF.
    const std::uint64_t lfs =
        (run & ~line_feeds) == 0 ? indent - k : simd::popcount(run & line_feeds);
    return run_ends{true, indent, after, lfs};
}

// The line-break run at `p` and its indentation, read from a window of the
// maps that starts at the run; longer ones as write_long_runs has them.
inline const char* write_runs_from(const chunk& c, const char* p, direct_out& out) {
    const std::size_t left = static_cast<std::size_t>(c.end - p);
    const std::uint64_t inside = simd::low_bits(left < 64 ? static_cast<unsigned>(left) : 64);
    const simd::window w = c.at(p);
    const run_ends r = measure_run(w.breaks, w.blanks, w.line_feeds, inside, 0, ~std::uint64_t{0});
    if (!r.whole) return write_long_runs(c, p, out);
    format::write_runs(out, span_run{p, r.indent, r.lfs, nullptr},
                       span_run{p + r.indent, r.after - r.indent, 0, c.spelled(p + r.indent)},
                       true);
    return p + r.after;
}

// The strict markup of [p, end) at `o`, a 64-byte word of the maps at a
// time, every escape and run of the word found from its bits. `p` is at the
// start of the chunk or right after a run. Escapes and lone LFs take their
// fixed markup; the rest of a word whose stops are all lone LFs goes to the
// body's expansion when it has one. A run that reaches past its word is taken
// up by a window that starts at the run. Returns `end`, or the
// start of a run that reaches `end` and so may go on in the next chunk.
inline const char* strict_walk(const chunk& c, const fixed_stops& fixed, const char* p,
                               char*& o) {
    const char* const end = c.end;
    const simd::chunk_maps& m = c.maps;
    const std::uint64_t use_fixed = fixed.usable() ? ~std::uint64_t{0} : 0;
    direct_out out{o};
    while (p < end) {
        const std::size_t offset = static_cast<std::size_t>(p - c.base);
        const std::size_t i = offset / 64;
        const char* const word = c.base + 64 * i;
        const std::size_t left = static_cast<std::size_t>(end - word);
        const unsigned limit = left < 64 ? static_cast<unsigned>(left) : 64;
        const std::uint64_t inside = simd::low_bits(limit);
        const std::uint64_t breaks = m.breaks[i] & inside;
        const std::uint64_t blanks = m.blanks[i] & inside;
        const std::uint64_t escapes = m.escapes[i];
        unsigned pos = static_cast<unsigned>(offset % 64);
        // `p` is outside any run, so a break there starts one whatever the
        // byte before it.
        std::uint64_t stops =
            (escapes | (breaks & ~(breaks << 1))) & inside & ~simd::low_bits(pos);
        // Lone LFs with no blank behind them. The byte after the last one of
        // the chunk is not known yet, so an LF there is never lone.
        const std::uint64_t known_next = left > 64 ? ~std::uint64_t{0} : simd::low_bits(limit - 1);
        const std::uint64_t next_breaks = (breaks >> 1) | (m.breaks[i + 1] << 63);
        const std::uint64_t next_blanks = (blanks >> 1) | (m.blanks[i + 1] << 63);
        const std::uint64_t lone = m.line_feeds[i] & ~(breaks << 1) & ~next_breaks &
                                   ~next_blanks & known_next;
        const std::uint64_t quick = (escapes | lone) & use_fixed;
        // A word with fewer than four stops goes faster stop by stop.
        const std::uint64_t second = stops & (stops - 1), third = second & (second - 1);
        // One branch for the test, which text of mixed lines would mispredict.
        const bool many = (third & (third - 1)) != 0, all_lone = (stops & ~lone) == 0;
        if ((many & all_lone) && fixed.expands()) {
            // Short regular lines: the rest of the word in one go.
            out.o = fixed.expand(word + pos, limit - pos, lone >> pos, out.o);
            p = word + limit;
            continue;
        }
        for (;;) {
            std::memcpy(out.o, word + pos, 64);
            if (stops == 0) {
                out.o += limit - pos;
                p = word + limit;
                break;
            }
            const unsigned k = simd::trailing_zeros_nonzero(stops);
            const std::uint64_t at_k = stops & (0 - stops);
            const std::uint64_t from_k = 0 - at_k;
            // Nothing below the next stop is left to act on.
            stops &= stops - 1;
            out.o += k - pos;
            if ((quick & at_k) != 0) {
                fixed.write(out.o, word[k]);
                pos = k + 1;
                continue;
            }
            if ((escapes & at_k) != 0) {
                format::write_escaped(out.o, word[k]);
                pos = k + 1;
                continue;
            }
            const run_ends r = measure_run(breaks, blanks, m.line_feeds[i], inside, k, from_k);
            if (!r.whole) {
                // The run, or its indentation, reaches the word's end: on
                // from a window that starts at the run.
                const char* next = write_runs_from(c, word + k, out);
                if (next == nullptr) {
                    o = out.o;
                    return word + k;
                }
                p = next;
                break;
            }
            format::write_runs(out, span_run{word + k, r.indent - k, r.lfs, nullptr},
                               span_run{word + r.indent, r.after - r.indent, 0,
                                        c.spelled(word + r.indent)},
                               true);
            pos = r.after;
        }
    }
    o = out.o;
    return end;
}

// The conversion, with the state that lasts across chunks: the runs held
// while they may still grow.
class converter {
public:
    converter(const simd::classifier& body, std::streambuf& out, mode m)
        : body_(body),
          w_(out, write_area, write_area_size),
          strict_(m == mode::strict),
          fixed_(body) {}

    bool write_header(std::streambuf& out) {
        w_.put(format::strict_header, sizeof format::strict_header - 1);
        return w_.drain() && out.pubsync() != -1;
    }

    bool ok() const { return w_.ok(); }

    void convert(const char* base, const char* end) {
        const std::size_t words = (static_cast<std::size_t>(end - base) + 63) / 64;
        if (!strict_) {
            body_.escapes(base, words, maps_.escapes);
            char* o = w_.room(room_for(static_cast<std::size_t>(end - base)));
            plain_walk(base, end, maps_.escapes, o);
            w_.commit(o);
            return;
        }
        body_.classify(base, words, format::tab_letter, maps_);
        const chunk c{base, end, maps_};
        const char* p = go_on_held(c, base);
        while (p != end) {
            char* o = w_.room(room_for(static_cast<std::size_t>(end - p)));
            p = strict_walk(c, fixed_, p, o);
            w_.commit(o);
            if (p == end) break;
            state_ = state::in_line_break;
            p = go_on_held(c, p);
        }
    }

    bool finish() {
        if (!break_run_.empty()) flush_pending_runs(w_, break_run_, indent_run_, strict_);
        state_ = state::in_text;
        return w_.drain();
    }

private:
    enum class state { in_text, in_line_break, in_indent };

    // Adds what of the held runs lies at `p`, the start of the chunk or of a
    // run that reaches its end; flushes them once a byte arrives that
    // belongs to neither. Returns where text goes on.
    const char* go_on_held(const chunk& c, const char* p) {
        if (state_ == state::in_line_break) {
            const stretch s = stretch_from(c, p, true);
            break_run_.append(p, s.length);
            p += s.length;
            if (s.reaches_end) return c.end;
            state_ = state::in_indent;
        }
        if (state_ == state::in_indent) {
            const stretch s = stretch_from(c, p, false);
            indent_run_.append(p, s.length);
            p += s.length;
            if (s.reaches_end) return c.end;
            flush_pending_runs(w_, break_run_, indent_run_, strict_);
            state_ = state::in_text;
        }
        return p;
    }

    const simd::classifier& body_;
    block_writer w_;
    bool strict_;
    state state_ = state::in_text;
    simd::chunk_maps maps_;
    fixed_stops fixed_;
    whitespace_run break_run_{whitespace_run::kind::line_breaks};
    whitespace_run indent_run_{whitespace_run::kind::indentation};
};

// Reads `input` to its end and writes the markup onto `output`; see
// convert_text. Throws std::bad_alloc if a held run finds no memory.
inline void convert_with(const simd::classifier& body, std::istream& input, std::ostream& output,
                         mode m) {
    std::streambuf* in = input.rdbuf();
    std::streambuf* out = output.rdbuf();
    if (in == nullptr || out == nullptr) {
        output.setstate(std::ios::badbit);
        return;
    }
    converter c(body, *out, m);
    if (m == mode::strict && !c.write_header(*out)) {
        output.setstate(std::ios::badbit);
        return;
    }
    while (c.ok()) {
        const std::streamsize count =
            in->sgetn(read_buffer, static_cast<std::streamsize>(read_size));
        if (count <= 0) break;
        c.convert(read_buffer, read_buffer + count);
    }
    if (!c.finish()) output.setstate(std::ios::badbit);
}

}  // namespace detail

}  // namespace genkwx
