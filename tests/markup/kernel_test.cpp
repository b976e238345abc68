#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "markup/bits.hpp"
#include "markup/format.hpp"
#include "markup/kernels/chunk_maps.hpp"
#include "markup/kernels/test_view.hpp"
#include "markup/kernels/walk_arithmetic.hpp"
#include "markup/kernels/walk_tables.hpp"
#include "markup/output.hpp"
#include "markup/run_source.hpp"
#include "tests/markup/writer_bodies.hpp"

namespace genkwx {
namespace {

using namespace detail;

using Classifier = WriterBody;

INSTANTIATE_TEST_SUITE_P(Kernels, Classifier, ::testing::ValuesIn(every_kernel()), kernel_name);

std::uint64_t bits_of(const std::string& bytes, std::size_t from, std::size_t size, bool (*is)(char)) {
    std::uint64_t m = 0;
    for (std::size_t j = 0; j < 64 && from + j < size; ++j) {
        if (is(bytes[from + j])) m |= std::uint64_t{1} << j;
    }
    return m;
}

// The maps against the bytes, bit by bit, for chunks of every length up to a
// full one, with the bytes the writer acts on crowded in among all others
// and garbage behind the chunk; the bits read from any position, zero past
// the chunk.
TEST_P(Classifier, MarksEachByte) {
    std::mt19937 rng(7);
    // Near misses too: bytes that share one nibble with one member and the
    // other with another, which a lookup by nibbles must not mistake.
    const std::string crowd = "\\}\r\n \t{|~\x0c\x0b\x8d\x8a\xa0\xdc\xfd])z,-*YP\x09\x7a\x2a\x5a";
    const auto escape = [](char c) { return c == '\\' || c == '}'; };
    const auto line_break = [](char c) { return c == '\r' || c == '\n'; };
    const auto line_feed = [](char c) { return c == '\n'; };
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (int round = 0; round < 200; ++round) {
        const std::size_t size = round < 4 ? kernels::chunk_maps::max_bytes - static_cast<std::size_t>(round)
                                           : 1 + rng() % kernels::chunk_maps::max_bytes;
        std::string bytes(kernels::chunk_maps::max_bytes + read_slack, '\0');
        for (char& c : bytes) c = rng() % 2 ? crowd[rng() % crowd.size()] : static_cast<char>(rng() % 256);
        kernels::chunk_maps maps;
        body().classify(bytes.data(), size, maps);
        for (std::size_t i = 0; i < size + 8; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", size " + std::to_string(size) +
                         ", from byte " + std::to_string(i));
            if (i < size) {
                const kernels::window w = maps.at(i);
                ASSERT_EQ(w.escapes, bits_of(bytes, i, size, escape));
                ASSERT_EQ(w.breaks, bits_of(bytes, i, size, line_break));
                ASSERT_EQ(w.line_feeds, bits_of(bytes, i, size, line_feed));
                ASSERT_EQ(w.blanks, bits_of(bytes, i, size, blank));
            }
            ASSERT_EQ(kernels::chunk_maps::bits_from(maps.breaks, i),
                      bits_of(bytes, i, size, line_break) & low_bits(64 - i % 8));
        }
    }
}

// A kernel's expansion of a stretch whose stops are all lone LFs, straight
// against the stretch with each LF replaced by its markup: every length up
// to a word, LFs at every position and as dense as lone LFs can be, and the
// bytes past the stretch (which the expansion may read) never leaking into
// what it keeps.
TEST_P(Classifier, ExpandsLoneLineFeeds) {
    const auto expand = kernels::test_view(body()).expand;
    if (expand == nullptr) GTEST_SKIP() << body().name << " kernel writes stop by stop";
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        const unsigned n = 1 + static_cast<unsigned>(round) % 64;
        std::string bytes(n + 64, '\0');
        std::uint64_t lone = 0;
        std::string expected;
        for (unsigned i = 0; i < bytes.size(); ++i) {
            // Lone LFs are never next to each other; as many as that allows.
            const bool lf = (i == 0 || bytes[i - 1] != '\n') && rng() % (round % 2 == 0 ? 3 : 1) == 0;
            bytes[i] = lf ? '\n' : static_cast<char>('a' + rng() % 26);
            if (i >= n) continue;
            if (lf) lone |= std::uint64_t{1} << i;
            expected += lf ? std::string("\\x{n}\n") : std::string(1, bytes[i]);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " bytes");
        std::string out(expected.size() + 96, '#');
        const char* const begin = out.data();
        const char* end = expand(bytes.data(), n, lone, out.data());
        ASSERT_EQ(std::string(begin, end), expected);
    }
}

// ---- The walk's arithmetic on hand-written bit patterns (bit 0 first, as
// the bytes lie).

std::uint64_t pattern(const char* bits) {
    std::uint64_t m = 0;
    for (unsigned i = 0; bits[i] != '\0'; ++i) {
        if (bits[i] == '1') m |= std::uint64_t{1} << i;
    }
    return m;
}

TEST(WalkArithmetic, WordStops) {
    struct row {
        const char* name;
        const char* escapes;
        const char* breaks;
        unsigned from, limit;
        const char* stops;
    };
    const row rows[] = {
        {"each run starts once", "0000000000", "0110011100", 0, 10, "0100010000"},
        {"escapes stop", "1001000000", "0000000000", 0, 10, "1001000000"},
        {"nothing below `from`", "1000100000", "0100000000", 3, 10, "0000100000"},
        {"nothing from `limit` on", "0000000011", "0010000100", 0, 8, "0010000100"},
        {"a break at bit 0", "0000000000", "1000000000", 0, 10, "1000000000"},
        {"escape right after a run", "0001000000", "0110000000", 0, 10, "0101000000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kernels::word_stops(pattern(r.escapes), pattern(r.breaks), pattern(r.breaks) << 1,
                                      r.from, r.limit),
                  pattern(r.stops));
    }
    // The whole word: a run in bit 63 starts there; a run that goes on from
    // the word before does not start again at bit 0.
    EXPECT_EQ(kernels::word_stops(0, std::uint64_t{1} << 63, 0, 0, 64), std::uint64_t{1} << 63);
    EXPECT_EQ(kernels::word_stops(0, pattern("1101"), (pattern("1101") << 1) | 1, 0, 64), pattern("0001"));
}

TEST(WalkArithmetic, MeasureStop) {
    struct row {
        const char* name;
        const char* breaks;        // from the stop on
        const char* blanks_after;  // from the run's end on
        unsigned breaks_n, indent_n;
        bool short_stop;
    };
    const row rows[] = {
        {"escape: no run, blanks after it are text", "0", "1110", 0, 0, true},
        {"lone break", "10", "0", 1, 0, true},
        {"three breaks, two blanks", "1110", "110", 3, 2, true},
        {"28 in all is short", "1111111111111111111111111100", "110", 26, 2, true},
        {"29 in all is long", "1111111111111111111111111100", "1110", 26, 3, false},
    };
    static_assert(format::short_stop_limit == 29, "the rows above straddle another limit");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const unsigned b = kernels::breaks_at_stop(pattern(r.breaks));
        const kernels::stop_length n =
            kernels::measure_stop(b, pattern(r.blanks_after), format::short_stop_limit);
        EXPECT_EQ(n.breaks, r.breaks_n);
        EXPECT_EQ(n.indent, r.indent_n);
        EXPECT_EQ(n.short_stop, r.short_stop);
    }
    // A stretch filling all the bits seen is never short.
    EXPECT_EQ(kernels::stretch_length(~std::uint64_t{0}), 63u);
    EXPECT_FALSE(kernels::measure_stop(kernels::breaks_at_stop(~std::uint64_t{0}), 0,
                                       format::short_stop_limit)
                     .short_stop);
    EXPECT_FALSE(kernels::measure_stop(1, ~std::uint64_t{0}, format::short_stop_limit).short_stop);
}

TEST(WalkArithmetic, LoneLineFeeds) {
    // LF at 1: lone. LFs at 4,5: a run. LF at 7 before a blank. LF at 9
    // after a CR. LF at 63 before a break in the next word.
    std::uint64_t lf = pattern("0100110101");
    std::uint64_t breaks = pattern("0100110111");
    const std::uint64_t blanks = pattern("00000000100");
    lf |= std::uint64_t{1} << 63;
    breaks |= std::uint64_t{1} << 63;
    const std::uint64_t next_breaks = (breaks >> 1) | (std::uint64_t{1} << 63);
    EXPECT_EQ(kernels::lone_line_feeds_of(lf, breaks << 1, next_breaks, blanks >> 1), pattern("01"));
}

// Maps for a chunk of `text`, set by hand: '\n' and '\r' breaks, ' ' blanks.
kernels::chunk_maps maps_of(const std::string& text) {
    kernels::chunk_maps m;
    for (std::size_t k = 0; k * 64 < text.size(); ++k) {
        kernels::window w{};
        for (std::size_t j = 0; j < 64 && 64 * k + j < text.size(); ++j) {
            const char c = text[64 * k + j];
            if (c == '\n' || c == '\r') w.breaks |= std::uint64_t{1} << j;
            if (c == ' ') w.blanks |= std::uint64_t{1} << j;
        }
        m.set(k, w);
    }
    m.close(text.size());
    return m;
}

TEST(WalkArithmetic, HeldTail) {
    struct row {
        const char* name;
        std::string text;
        std::size_t from;
        std::size_t tail;
    };
    const row rows[] = {
        {"ends in text", "ab\ncd", 0, 5},
        {"ends in breaks", "ab\n\n", 0, 2},
        {"ends in indentation", "ab\n  ", 0, 2},
        {"blanks in a line are text", "ab  ", 0, 4},
        {"blanks, a break, blanks", "a \n ", 0, 2},
        {"all breaks", "\n\n\n", 0, 0},
        {"not below `from`", "\n\n\nx\n", 4, 4},
        {"a run across a word", std::string(60, 'x') + std::string(10, '\n') + "   ", 0, 60},
        {"a run of several words", "x" + std::string(200, '\n'), 0, 1},
        {"blank words after text", "x" + std::string(200, ' '), 0, 201},
        {"full chunk ending in a break",
         std::string(kernels::chunk_maps::max_bytes - 1, 'x') + "\n", 0,
         kernels::chunk_maps::max_bytes - 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const kernels::chunk_maps m = maps_of(r.text);
        EXPECT_EQ(kernels::held_tail(m, r.from, r.text.size()), r.tail);
    }
}

// A kernel's stop compositions give the bytes the format's emitters give,
// for every kind of stop each takes: escapes, and runs of CRs and LFs with
// indentation of every length up to its limit; and store nothing past their
// reach.
TEST_P(Classifier, StopsAreTheEmittersMarkup) {
    struct composition {
        const char* name;
        decltype(kernels::test_hooks::short_stop) write;
        std::size_t limit, width;
    };
    const composition compositions[] = {
        {"short", kernels::test_view(body()).short_stop, format::short_stop_limit, 32},
        {"medium", kernels::test_view(body()).medium_stop, format::medium_stop_limit, 64},
    };
    std::mt19937 rng(5);
    for (const composition& c : compositions) {
        SCOPED_TRACE(c.name);
        for (unsigned breaks = 0; breaks < c.limit; ++breaks) {
            for (unsigned indent = 0; breaks + indent < c.limit; ++indent) {
                if (breaks == 0 && indent != 0) continue;
                const char escaped = rng() % 2 ? '\\' : '}';
                std::string text(c.width + read_slack, 'q');
                unsigned lfs = 0;
                for (unsigned i = 0; i < breaks; ++i) {
                    text[i] = rng() % 3 == 0 ? '\r' : '\n';
                    lfs += text[i] == '\n';
                }
                for (unsigned i = 0; i < indent; ++i) text[breaks + i] = rng() % 2 ? ' ' : '\t';
                if (breaks == 0) text[0] = escaped;
                std::string spelled = text;
                for (char& ch : spelled) ch = format::spelling_of(ch);

                char expected[512];
                direct_out d{expected};
                if (breaks == 0) {
                    format::write_escaped(d.o, escaped);
                } else {
                    format::write_runs(d, span_run{text.data(), breaks, lfs, nullptr},
                                       span_run{text.data() + breaks, indent, 0, spelled.data() + breaks},
                                       true);
                }
                char got[512];
                std::memset(got, '#', sizeof got);
                const char* end = c.write(got, text.data(), breaks, lfs, indent);
                SCOPED_TRACE(::testing::PrintToString(text.substr(0, breaks + indent + 1)));
                const char* const expected_end = d.o;
                ASSERT_EQ(std::string(static_cast<const char*>(got), end),
                          std::string(static_cast<const char*>(expected), expected_end));
                for (const char* q = end + format::stop_store_reach(c.width); q < got + sizeof got; ++q) {
                    ASSERT_EQ(*q, '#') << "stored past the reach, at " << q - end;
                }
            }
        }
    }
}

// The expansion's tables are built from the format's lone-LF bytes; those
// must be what the emitter writes for one LF with no indentation.
TEST(ShortStop, LoneLineFeedTablesComeFromTheFormat) {
    char runs[64] = {format::line_feed};
    char markup[256];
    direct_out d{markup};
    format::write_runs(d, span_run{runs, 1, 1, nullptr}, span_run{runs + 1, 0, 0, runs + 1}, true);
    EXPECT_EQ(std::string(markup, d.o),
              std::string(format::lone_line_feed_markup.bytes, format::lone_line_feed_size));
    EXPECT_EQ(kernels::lone_line_feed_tables().markup_size, format::lone_line_feed_size);
}

}  // namespace
}  // namespace genkwx
