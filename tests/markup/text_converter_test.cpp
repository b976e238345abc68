// The converter as a library user meets it: whole streams, and text fed in
// spans of any size; converters that run at the same time.

#include <genkwx/markup.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ios>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace genkwx {
namespace {

std::string whole(const std::string& text, bool strict) {
    std::istringstream in(text);
    std::ostringstream out;
    convert_text(in, out, strict);
    return out.str();
}

// Text with runs and escapes everywhere, long enough for many reads.
std::string sample_text(unsigned seed, std::size_t size) {
    std::mt19937 rng(seed);
    const std::vector<std::string> pieces = {"word", "}", "\\", "\n", "\r\n", "\n\n  ", "\n\t",
                                             " ",    "x", std::string(40, '\n'), std::string(50, ' ')};
    std::string text;
    while (text.size() < size) text += pieces[rng() % pieces.size()];
    return text;
}

TEST(TextConverter, FedInAnySpansGivesTheWholeStreamsMarkup) {
    std::mt19937 rng(9);
    // Long enough that one call's markup fills the converter's area many
    // times over.
    const std::string text = sample_text(1, 60000);
    for (const bool strict : {false, true}) {
        for (const std::size_t largest : {1u, 7u, 1023u, 1024u, 1025u, 5000u, 60000u}) {
            SCOPED_TRACE(std::string(strict ? "strict" : "plain") + ", spans up to " +
                         std::to_string(largest));
            text_converter c(strict);
            std::string markup;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t n = std::min<std::size_t>(1 + rng() % largest, text.size() - at);
                c.feed(text.data() + at, n, markup);
                at += n;
            }
            c.finish(markup);
            EXPECT_EQ(markup, whole(text, strict));
        }
    }
}

// A fed span is read in place while the caller's bytes after a chunk cover
// what the walks read behind it, and copied otherwise: each span here is
// an allocation of its own exact size, with lengths on both sides of that
// boundary, so that a read past its end is an error under AddressSanitizer
// where it sees the kernel's loads (the AVX-512 kernel's wide loads are
// builtins it does not check).
TEST(TextConverter, ReadsNoFurtherThanTheSpanItIsFed) {
    const std::string text = sample_text(4, 40000);
    for (const bool strict : {false, true}) {
        for (const std::size_t span : {1u, 63u, 64u, 65u, 1023u, 1024u, 1087u, 1088u, 1089u, 2047u, 2048u,
                                       2111u, 2112u, 3000u}) {
            SCOPED_TRACE(std::string(strict ? "strict" : "plain") + ", spans of " + std::to_string(span));
            text_converter c(strict);
            std::string markup;
            for (std::size_t at = 0; at < text.size(); at += span) {
                const std::size_t n = std::min(span, text.size() - at);
                const std::unique_ptr<char[]> own(new char[n]);
                std::memcpy(own.get(), text.data() + at, n);
                c.feed(own.get(), n, markup);
            }
            c.finish(markup);
            EXPECT_EQ(markup, whole(text, strict));
        }
    }
}

TEST(TextConverter, HoldsBackARunUntilItEnds) {
    text_converter c(true);
    std::string markup;
    c.feed("a\n", 2, markup);
    EXPECT_EQ(markup, "\\format{strict=true}\na");
    c.feed(" ", 1, markup);
    EXPECT_EQ(markup, "\\format{strict=true}\na");
    c.feed("b", 1, markup);
    EXPECT_EQ(markup, "\\format{strict=true}\na\\x{n}\n \\x{ }b");
    c.finish(markup);
    EXPECT_EQ(markup, "\\format{strict=true}\na\\x{n}\n \\x{ }b");
}

TEST(TextConverter, EachFinishEndsAText) {
    struct row {
        const char* name;
        bool strict;
        std::vector<std::string> first, second;
        std::string markup;  // of both texts, one after the other
    };
    const std::vector<row> rows = {
        {"empty strict text is its header", true, {}, {}, "\\format{strict=true}\n\\format{strict=true}\n"},
        {"empty plain text is nothing", false, {}, {""}, ""},
        {"a held run ends with its text", true, {"x\n"}, {"\ny"},
         "\\format{strict=true}\nx\\x{n}\n\\format{strict=true}\n\\x{n}\ny"},
        {"plain", false, {"a}", "\n"}, {" \\"}, "a\\}\n \\\\"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        text_converter c(r.strict);
        std::string markup;
        for (const std::string& s : r.first) c.feed(s.data(), s.size(), markup);
        c.finish(markup);
        for (const std::string& s : r.second) c.feed(s.data(), s.size(), markup);
        c.finish(markup);
        EXPECT_EQ(markup, r.markup);
    }
}

TEST(TextConverter, ConvertsWholeStreams) {
    const std::string text = sample_text(2, 5000);
    for (const bool strict : {false, true}) {
        text_converter c(strict);
        for (int twice = 0; twice < 2; ++twice) {
            std::istringstream in(text);
            std::ostringstream out;
            c.convert(in, out);
            EXPECT_TRUE(out.good());
            EXPECT_EQ(out.str(), whole(text, strict));
        }
    }
}

// ---- The streams' states, as the standard stream functions leave them.

struct read_error {};
struct write_error {};

// Hands out `text`, then throws instead of reaching its end.
class breaking_source : public std::streambuf {
public:
    explicit breaking_source(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    int_type underflow() override { throw read_error{}; }

private:
    std::string text_;
};

// Takes nothing: each write throws, or is refused.
class failing_sink : public std::streambuf {
public:
    explicit failing_sink(bool throws) : throws_(throws) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize) override {
        if (throws_) throw write_error{};
        return 0;
    }
    int_type overflow(int_type) override {
        if (throws_) throw write_error{};
        return traits_type::eof();
    }

private:
    bool throws_;
};

TEST(TextConverter, LeavesTheStreamsStatesAsStreamFunctionsDo) {
    enum class source { whole, at_end, breaks };
    enum class sink { string, failed, ended, throws, refuses };
    enum class thrown { nothing, read_error, write_error, failure };
    constexpr auto good = std::ios::goodbit, eof = std::ios::eofbit, fail = std::ios::failbit,
                   bad = std::ios::badbit;
    // A full read ending in a line break, then the failure: the held break
    // is not written as if the text ended there.
    const std::string first_read = std::string(1023, 'x') + "\n";
    const std::string header = "\\format{strict=true}\n";
    struct row {
        const char* name;
        source from;
        sink to;
        std::ios::iostate input_mask, output_mask;
        thrown expected;
        std::ios::iostate input_state, output_state;
        std::string markup;
    };
    const row rows[] = {
        {"to the end", source::whole, sink::string, good, good, thrown::nothing, eof, good,
         header + "a\\x{n}\n\t\\x{t}b"},
        {"eofbit in the mask: thrown once the markup is out", source::whole, sink::string, eof, good,
         thrown::failure, eof, good, header + "a\\x{n}\n\t\\x{t}b"},
        {"input not good: nothing read or written", source::at_end, sink::string, good, good,
         thrown::nothing, eof | fail, good, ""},
        {"output not good: nothing read", source::whole, sink::failed, good, good, thrown::nothing,
         good, bad | fail, ""},
        // Whether the output's sentry sets failbit is the C++ library's
        // choice: the converter sets it on every one.
        {"output at its end only: failbit on it too", source::whole, sink::ended, good, good,
         thrown::nothing, good, eof | fail, ""},
        {"output not good, failbit in its mask", source::whole, sink::failed, good, fail,
         thrown::failure, good, bad | fail, ""},
        {"a write throws", source::whole, sink::throws, good, good, thrown::nothing, good, bad, ""},
        {"a write throws, badbit in the mask", source::whole, sink::throws, good, bad,
         thrown::write_error, good, bad, ""},
        {"a write is refused, badbit in the mask", source::whole, sink::refuses, good, bad,
         thrown::failure, good, bad, ""},
        {"a read throws", source::breaks, sink::string, good, good, thrown::nothing, bad, fail,
         header + std::string(1023, 'x')},
        {"a read throws, badbit in the input's mask", source::breaks, sink::string, bad, good,
         thrown::read_error, bad, fail, header + std::string(1023, 'x')},
        {"a read throws, failbit in the output's mask", source::breaks, sink::string, good, fail,
         thrown::read_error, bad, fail, header + std::string(1023, 'x')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = "a\n\tb";
        std::stringbuf whole(text, std::ios::in);
        breaking_source breaking(first_read);
        std::istream input(r.from == source::breaks ? static_cast<std::streambuf*>(&breaking) : &whole);
        if (r.from == source::at_end) input.setstate(std::ios::eofbit);
        std::stringbuf markup(std::ios::out);
        failing_sink failing(r.to == sink::throws);
        const bool to_string = r.to == sink::string || r.to == sink::failed || r.to == sink::ended;
        std::ostream output(to_string ? static_cast<std::streambuf*>(&markup) : &failing);
        if (r.to == sink::failed) output.setstate(std::ios::badbit);
        if (r.to == sink::ended) output.setstate(std::ios::eofbit);
        input.exceptions(r.input_mask);
        output.exceptions(r.output_mask);

        thrown got = thrown::nothing;
        try {
            text_converter(true).convert(input, output);
        } catch (const read_error&) {
            got = thrown::read_error;
        } catch (const write_error&) {
            got = thrown::write_error;
        } catch (const std::ios_base::failure&) {
            got = thrown::failure;
        }
        EXPECT_EQ(got, r.expected);
        EXPECT_EQ(input.rdstate(), r.input_state);
        EXPECT_EQ(output.rdstate(), r.output_state);
        EXPECT_EQ(markup.str(), r.markup);
        if (r.to == sink::failed || r.to == sink::ended) {
            EXPECT_EQ(whole.in_avail(), static_cast<std::streamsize>(text.size())) << "read by a conversion that could not write";
        }
    }
}

// Converters in separate objects share nothing: several threads converting
// different texts at once each get their own markup.
TEST(TextConverter, SeparateConvertersRunAtOnce) {
    constexpr unsigned threads = 4;
    std::vector<std::string> texts, expected;
    for (unsigned t = 0; t < threads; ++t) {
        texts.push_back(sample_text(10 + t, 200000));
        expected.push_back(whole(texts.back(), t % 2 == 0));
    }
    std::vector<std::string> fed(threads), streamed(threads);
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            text_converter c(t % 2 == 0);
            for (std::size_t at = 0; at < texts[t].size(); at += 777) {
                c.feed(texts[t].data() + at, std::min<std::size_t>(777, texts[t].size() - at), fed[t]);
            }
            c.finish(fed[t]);
            std::istringstream in(texts[t]);
            std::ostringstream out;
            c.convert(in, out);
            streamed[t] = out.str();
        });
    }
    for (std::thread& t : running) t.join();
    for (unsigned t = 0; t < threads; ++t) {
        EXPECT_EQ(fed[t], expected[t]) << "thread " << t;
        EXPECT_EQ(streamed[t], expected[t]) << "thread " << t;
    }
}

}  // namespace
}  // namespace genkwx
