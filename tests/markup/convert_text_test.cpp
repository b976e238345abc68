#include <genkwx/markup.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "markup/engine.hpp"
#include "markup/in_place_input.hpp"
#include "tests/markup/writer_bodies.hpp"
#include "tests/support/format_model.hpp"

namespace genkwx {

std::string WriterBody::convert(const std::string& input, bool strict) const {
    std::istringstream in(input);
    std::ostringstream out;
    detail::convert_with(body(), in, out, strict ? detail::mode::strict : detail::mode::plain);
    EXPECT_FALSE(out.bad());
    return out.str();
}

namespace {

INSTANTIATE_TEST_SUITE_P(Kernels, WriterBody, ::testing::ValuesIn(every_kernel()), kernel_name);

using testing::format_model;
const std::string& header = testing::model_strict_header;

struct format_case {
    const char* name;
    std::string input;
    std::string plain;
    std::string strict;  // without the header
};

// Each row pins one rule of the format, in both modes.
const std::vector<format_case> format_cases = {
    {"empty", "", "", ""},
    {"ordinary text", "abc xyz", "abc xyz", "abc xyz"},
    {"backslash", "a\\b", "a\\\\b", "a\\\\b"},
    {"closing brace", "a}b", "a\\}b", "a\\}b"},
    {"opening brace passes", "{x}", "{x\\}", "{x\\}"},
    {"escapes back to back", "\\}\\\\}}", "\\\\\\}\\\\\\\\\\}\\}", "\\\\\\}\\\\\\\\\\}\\}"},
    {"CR LF and two blanks", "x\r\n  y", "x\r\n  y", "x\\x{n}\r\n  \\x{  }y"},
    {"tab after a break", "a\n\tb", "a\n\tb", "a\\x{n}\n\t\\x{t}b"},
    {"blank tab blank", "a\n \t b", "a\n \t b", "a\\x{n}\n \t \\x{ t }b"},
    {"lone CR", "a\rb", "a\rb", "a\\x{}\rb"},
    {"two LFs", "a\n\nb", "a\n\nb", "a\\x{nn}\n\nb"},
    {"mixed break run", "a\r\n\r\r\n\nb", "a\r\n\r\r\n\nb", "a\\x{nnn}\r\n\r\r\n\nb"},
    {"ends with a break", "a\n", "a\n", "a\\x{n}\n"},
    {"ends inside indentation", "a\n \t", "a\n \t", "a\\x{n}\n \t\\x{ t}"},
    {"only a break", "\n", "\n", "\\x{n}\n"},
    {"blank line of blanks", "a\n  \nb", "a\n  \nb", "a\\x{n}\n  \\x{  }\\x{n}\nb"},
    {"leading blanks are text", "  a", "  a", "  a"},
    {"blanks inside a line are text", "a  b\t", "a  b\t", "a  b\t"},
    {"escape right after a break", "\n}", "\n\\}", "\\x{n}\n\\}"},
    {"escape right after indentation", "\n \\", "\n \\\\", "\\x{n}\n \\x{ }\\\\"},
    {"indentation then a break", "\n \n", "\n \n", "\\x{n}\n \\x{ }\\x{n}\n"},
    {"NUL and high bytes", std::string("a\0\x80\xff", 4), std::string("a\0\x80\xff", 4),
     std::string("a\0\x80\xff", 4)},
    {"vertical tab and form feed are text", "\n\v\f", "\n\v\f", "\\x{n}\n\v\f"},
};

TEST_P(WriterBody, FormatTable) {
    for (const auto& c : format_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.input, false), c.plain);
        EXPECT_EQ(convert(c.input, true), header + c.strict);
    }
}

// The model the long inputs below and the fuzzer are checked against keeps
// to the same rows, so that a fault in it cannot hide the writer's.
TEST(FormatModel, FormatTable) {
    for (const auto& c : format_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_model(c.input, false), c.plain);
        EXPECT_EQ(format_model(c.input, true), header + c.strict);
    }
}

// Runs of whitespace and escapes that straddle the 1024-byte chunk edges.
TEST_P(WriterBody, RunsAcrossChunkEdges) {
    struct edge_case {
        const char* name;
        std::size_t prefix;  // ordinary bytes before the run
        std::string run;
    };
    const std::vector<edge_case> cases = {
        {"break run split", 1022, "\r\n\r\n\n"},
        {"break run ends at the edge", 1023, "\n"},
        {"break run starts at the edge", 1024, "\n\n"},
        {"indentation split", 1020, "\n    \t\t  "},
        {"indentation starts at the edge", 1023, "\n   "},
        {"CR then LF across the edge", 1023, "\r\n "},
        {"long run over several chunks", 1000, std::string(3000, '\n') + std::string(2100, ' ')},
        {"escape at the edge", 1023, "\\}"},
        {"indentation starts after the edge", 1023, "\n \t "},
        {"a run the next chunk only begins", 1020, "\r\n" + std::string(1100, ' ')},
        {"64 bytes of run at the edge", 960, std::string(64, '\n') + "\t"},
        {"65 bytes of run at the edge", 959, std::string(60, '\n') + "     \t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = std::string(c.prefix, 'x') + c.run + "y";
        for (bool strict : {false, true}) {
            EXPECT_EQ(convert(input, strict), format_model(input, strict)) << "strict=" << strict;
        }
    }
}

// Runs of every length around the 64-byte windows the walk looks through,
// starting at every offset within one: runs that end just inside, at or past
// the window's end, runs longer than a window, with and without indentation.
TEST_P(WriterBody, RunsAroundWindowEdges) {
    const std::vector<std::string> break_units = {"\n", "\r\n", "\r"};
    const std::vector<std::size_t> break_lengths = {1, 2, 15, 16, 17, 63, 64, 65, 130};
    const std::vector<std::size_t> indent_lengths = {0, 1, 31, 32, 33, 63, 64, 65, 200};
    for (std::size_t offset = 0; offset <= 70; ++offset) {
        for (const std::string& unit : break_units) {
            for (std::size_t breaks : break_lengths) {
                for (std::size_t blanks : indent_lengths) {
                    std::string run;
                    while (run.size() < breaks) run += unit;
                    for (std::size_t i = 0; i < blanks; ++i) run += i % 3 == 1 ? '\t' : ' ';
                    const std::string input = std::string(offset, 'x') + run + "}y\n z";
                    SCOPED_TRACE("offset " + std::to_string(offset) + ", " +
                                 std::to_string(run.size() - blanks) + " breaks, " +
                                 std::to_string(blanks) + " blanks");
                    ASSERT_EQ(convert(input, true), format_model(input, true));
                }
            }
        }
    }
}

// Runs far longer than a chunk, of every make-up the held storage treats
// differently: uniform, alternating, and uniform stretches between mixed ones.
TEST_P(WriterBody, RunsOverManyChunks) {
    const auto repeat = [](const std::string& unit, std::size_t size) {
        std::string s;
        while (s.size() < size) s += unit;
        return s;
    };
    struct long_case {
        const char* name;
        std::string run;
    };
    const std::vector<long_case> cases = {
        {"line feeds", repeat("\n", 300000)},
        {"CR LF pairs", repeat("\r\n", 300000)},
        {"alternating indentation", "\n" + repeat(" \t", 300000)},
        {"breaks then blanks", repeat("\n", 5000) + repeat(" ", 70000)},
        {"uniform stretches between mixed",
         repeat(std::string(200, '\n') + "\r\n\r", 100000) +
             repeat(std::string(130, '\t') + " \t ", 100000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = "a" + c.run + "b";
        ASSERT_EQ(convert(input, true), format_model(input, true));
        ASSERT_EQ(convert(input, false), format_model(input, false));
        const std::string open_ended = "a" + c.run;
        ASSERT_EQ(convert(open_ended, true), format_model(open_ended, true));
    }
}

TEST_P(WriterBody, RandomInputsAroundChunkEdgesMatchTheModel) {
    std::mt19937 rng(20261215);
    // Mostly whitespace and reserved bytes, so that runs and escapes meet the
    // chunk edges in every way.
    const std::string alphabet = "\r\n \t\\}{ax\0\xff";
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 15, 16, 17};
    for (std::size_t k = 1; k <= 4; ++k) {
        for (int d = -3; d <= 3; ++d) sizes.push_back(k * 1024 + static_cast<std::size_t>(d));
    }
    for (std::size_t size : sizes) {
        for (int round = 0; round < 8; ++round) {
            std::string input(size, '\0');
            for (char& c : input) c = alphabet[rng() % alphabet.size()];
            SCOPED_TRACE("size " + std::to_string(size) + " round " + std::to_string(round));
            ASSERT_EQ(convert(input, false), format_model(input, false));
            ASSERT_EQ(convert(input, true), format_model(input, true));
        }
    }
}

// Text shaped like source code, long enough to pass through the writer's
// output area several times: lines, indentation, CR LF, escapes.
TEST_P(WriterBody, LongCodeLikeInputsMatchTheModel) {
    std::mt19937 rng(42);
    const std::vector<std::string> pieces = {
        "word", " ", "{", "}", "\\", "\n", "\r\n", "\n\n", "\r", "\t", "    ",
        "\n\t\t", "\r\n    ", "x = a\\b;", "}\n", std::string(70, 'q')};
    for (std::size_t target : {std::size_t{70000}, std::size_t{200000}, std::size_t{333333}}) {
        std::string input;
        while (input.size() < target) input += pieces[rng() % pieces.size()];
        SCOPED_TRACE("size " + std::to_string(input.size()));
        ASSERT_EQ(convert(input, false), format_model(input, false));
        ASSERT_EQ(convert(input, true), format_model(input, true));
    }
}

// Stops of each kind apart by text of every length up to two words, now and
// then a dense stretch of short lines: stops and the text between them meet
// every offset of a word and the chunk edges, and the walk turns between
// stop-by-stop writing and the expansion of short lines at any of them.
TEST_P(WriterBody, StopsAfterTextOfEveryLengthMatchTheModel) {
    const std::vector<std::string> stops = {"\\", "}", "\n", "\r\n", "\n\n\r", "\n    ", "\r\n\t \t",
                                            "\n" + std::string(40, ' '), "\n" + std::string(60, '\t')};
    for (const std::string& stop : stops) {
        std::string input;
        for (std::size_t gap = 0; gap <= 130; ++gap) {
            input.append(gap, 'g');
            input += stop;
            if (gap % 29 == 0) {
                for (int i = 0; i < 12; ++i) input += "a\n";
            }
        }
        SCOPED_TRACE("stop " + ::testing::PrintToString(stop));
        ASSERT_EQ(convert(input, true), format_model(input, true));
        ASSERT_EQ(convert(input, false), format_model(input, false));
    }
}

// Short lines ending in lone LFs, which the walk may write a stretch at a
// time, broken now and then by each other kind of stop, so that the
// stretches start and stop at every offset of a word and at chunk edges.
TEST_P(WriterBody, ShortLinesWithOtherStopsMatchTheModel) {
    const std::vector<std::string> others = {"",     "\\",   "}",    "\r",  "\n\n",
                                             "\n ", "\n\t", "\r\n", "x\n", "\n"};
    std::mt19937 rng(3);
    for (const std::string& other : others) {
        for (const unsigned longest : {1u, 2u, 3u, 8u, 9u, 40u}) {
            for (unsigned every : {5u, 97u}) {
                std::string input(rng() % 64, 'p');
                while (input.size() < 3200) {
                    input.append(rng() % longest, 'a');
                    input += rng() % every == 0 ? other : "\n";
                }
                SCOPED_TRACE("other " + ::testing::PrintToString(other) + ", lines up to " +
                             std::to_string(longest) + ", one in " + std::to_string(every));
                ASSERT_EQ(convert(input, true), format_model(input, true));
                ASSERT_EQ(convert(input, false), format_model(input, false));
            }
        }
    }
}

// A word of short lines is written whole only if every stop in it is a
// lone LF, which takes a look at the next word's first byte. Each case puts
// one byte or two at a word's edge or inside it, so that the word falls just
// inside or just outside that rule; the lines around it have every phase
// against the word, in words at the start, middle and end of a chunk.
TEST_P(WriterBody, WordsOfShortLinesAtTheirEdgesMatchTheModel) {
    struct edge_case {
        const char* name;
        unsigned at;  // offset in the word
        std::string bytes;
    };
    const std::vector<edge_case> cases = {
        {"LF at the last byte, text after", 63, "\nq"},
        {"LF at the last byte, blank after", 63, "\n "},
        {"LF at the last byte, tab after", 63, "\n\t"},
        {"break run across the edge", 63, "\n\n"},
        {"CR LF across the edge", 63, "\r\n"},
        {"LF then CR across the edge", 63, "\n\r"},
        {"indentation across the edge", 62, "\n  "},
        {"LF at the first byte after an LF", 0, "\n"},
        {"blank at the first byte after an LF", 0, " "},
        {"escape at the first byte", 0, "}"},
        {"escape at the last byte", 63, "\\"},
        {"escape inside", 40, "}"},
        {"CR inside", 20, "\r"},
        {"blank after an LF inside", 30, "\n "},
        {"two LFs inside", 30, "\n\n"},
    };
    for (const char* line : {"a\n", "ab\n", "abcdefg\n"}) {
        for (const std::size_t word : {0u, 64u, 960u, 1024u, 1984u}) {
            for (std::size_t phase = 0; phase < 8; ++phase) {
                for (const edge_case& c : cases) {
                    std::string input(phase, 'p');
                    while (input.size() < word + 192) input += line;
                    input.resize(word + 192);
                    input.replace(word + c.at, c.bytes.size(), c.bytes);
                    input += "end";
                    SCOPED_TRACE(std::string(c.name) + ", lines " + ::testing::PrintToString(line) +
                                 ", word at " + std::to_string(word) + ", phase " + std::to_string(phase));
                    ASSERT_EQ(convert(input, true), format_model(input, true));
                }
            }
        }
    }
}

// Hands out the input in pieces of the given sizes, as a pipe might.
class trickling_buffer : public std::streambuf {
public:
    trickling_buffer(std::string data, std::vector<std::size_t> pieces)
        : data_(std::move(data)), pieces_(std::move(pieces)) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (pos_ >= data_.size()) return 0;
        std::size_t want = pieces_[next_++ % pieces_.size()];
        want = std::min({want, static_cast<std::size_t>(n), data_.size() - pos_});
        data_.copy(s, want, pos_);
        pos_ += want;
        return static_cast<std::streamsize>(want);
    }
    int_type underflow() override {
        return pos_ < data_.size() ? traits_type::to_int_type(data_[pos_]) : traits_type::eof();
    }

private:
    std::string data_;
    std::vector<std::size_t> pieces_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
};

TEST_P(WriterBody, ShortReadsGiveTheSameMarkup) {
    const std::string input = "a}\r\n\t \\b\n\n  c\r" + std::string(1500, 'z') + "\n\t";
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{1}, {3, 1, 7}, {1023, 2}, {1024}}) {
        for (bool strict : {false, true}) {
            trickling_buffer source(input, pieces);
            std::istream in(&source);
            std::ostringstream out;
            detail::convert_with(body(), in, out, strict ? detail::mode::strict : detail::mode::plain);
            EXPECT_EQ(out.str(), format_model(input, strict)) << "first piece " << pieces[0];
        }
    }
}

// Hands out the input in place, in get areas of the given sizes, with the
// slack behind the last of them full of bytes that would change the markup
// if the walks kept any of them.
class in_place_trickle : public detail::in_place_input {
public:
    in_place_trickle(const std::string& data, std::vector<std::size_t> pieces)
        : data_(data + std::string(detail::read_slack, '\n') + "\\} \t"), size_(data.size()),
          pieces_(std::move(pieces)) {
        setg(data_.data(), data_.data(), data_.data());
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const auto at = static_cast<std::size_t>(gptr() - data_.data());
        if (at == size_) return traits_type::eof();
        const std::size_t n = std::min(pieces_[next_++ % pieces_.size()], size_ - at);
        setg(data_.data(), gptr(), gptr() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string data_;
    std::size_t size_;
    std::vector<std::size_t> pieces_;
    std::size_t next_ = 0;
};

TEST_P(WriterBody, InPlaceReadsGiveTheSameMarkup) {
    std::string input = "a}\r\n\t \\b\n\n  c\r" + std::string(1500, 'z') + "\n\t";
    for (int i = 0; i < 400; ++i) input += i % 7 == 0 ? "x\n  " : "ab\n";
    for (const std::string& ending : {std::string("\n\t"), std::string("q"), std::string("\r")}) {
        for (const std::vector<std::size_t>& pieces :
             {std::vector<std::size_t>{1}, {3, 1, 7}, {1023, 2}, {1024}, {1025}, {5000}, {64, 63}}) {
            for (bool strict : {false, true}) {
                SCOPED_TRACE("ending " + ::testing::PrintToString(ending) + ", first piece " +
                             std::to_string(pieces[0]) + (strict ? ", strict" : ", plain"));
                in_place_trickle source(input + ending, pieces);
                std::istream in(&source);
                std::ostringstream out;
                detail::convert_with(body(), in, out, strict ? detail::mode::strict : detail::mode::plain);
                EXPECT_EQ(out.str(), format_model(input + ending, strict));
                EXPECT_TRUE(in.eof());
            }
        }
    }
}

// Accepts a fixed number of bytes, then refuses everything, like a full disk.
class filling_buffer : public std::streambuf {
public:
    explicit filling_buffer(std::size_t room) : room_(room) {}
    std::size_t taken = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const auto want = static_cast<std::size_t>(n);
        const std::size_t now = std::min(want, room_ - taken);
        taken += now;
        return static_cast<std::streamsize>(now);
    }
    int_type overflow(int_type c) override {
        if (taken == room_) return traits_type::eof();
        ++taken;
        return traits_type::not_eof(c);
    }

private:
    std::size_t room_;
};

// Counts how much of the input was asked for.
class counting_source : public std::streambuf {
public:
    explicit counting_source(std::size_t size) : left_(size) {}
    std::size_t delivered = 0;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const std::size_t now = std::min(static_cast<std::size_t>(n), left_);
        std::fill(s, s + now, 'x');
        left_ -= now;
        delivered += now;
        return static_cast<std::streamsize>(now);
    }

private:
    std::size_t left_;
};

TEST(ConvertText, FailedWriteIsReportedAndStopsReading) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "plain");
        counting_source source(1 << 20);
        std::istream in(&source);
        filling_buffer sink(100);
        std::ostream out(&sink);
        convert_text(in, out, strict);
        EXPECT_TRUE(out.bad());
        EXPECT_LT(source.delivered, std::size_t{1} << 20);
    }
}

// Keeps bytes in its own area and hands them on only when flushed.
class holding_buffer : public std::streambuf {
public:
    std::string delivered;

    holding_buffer() { setp(area_, area_ + sizeof area_); }

protected:
    int sync() override {
        delivered.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(area_, area_ + sizeof area_);
        return 0;
    }
    int_type overflow(int_type c) override {
        sync();
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    char area_[4096];
};

TEST(ConvertText, StrictHeaderReachesTheDestinationBeforeTheInputIsRead) {
    // A reader at the other end of a pipe learns the mode at once, even when
    // the input is slow to come.
    struct watching_source : std::streambuf {
        const holding_buffer* destination = nullptr;
        std::string seen;
        std::streamsize xsgetn(char*, std::streamsize) override {
            seen = destination->delivered;
            return 0;
        }
    };
    holding_buffer destination;
    std::ostream out(&destination);
    watching_source source;
    source.destination = &destination;
    std::istream in(&source);
    convert_text(in, out, true);
    EXPECT_EQ(source.seen, header);
}

}  // namespace
}  // namespace genkwx
