// The converter as a library user meets it: whole streams, and text fed in
// spans of any size; converters that run at the same time.

#include <genkwx/markup.hpp>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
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
    const std::string text = sample_text(1, 20000);
    for (const bool strict : {false, true}) {
        for (const std::size_t largest : {1u, 7u, 1023u, 1024u, 1025u, 5000u}) {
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
