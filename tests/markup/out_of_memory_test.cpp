// The writer under memory exhaustion: the failure reaches the caller as
// std::bad_alloc, which the tool turns into a message, and nothing is left
// behind that spoils the next conversion.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <genkwx/markup.hpp>

namespace {

// While armed, allocations beyond the budget fail.
bool armed = false;
std::size_t budget = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (armed) {
        if (size > budget) throw std::bad_alloc();
        budget -= size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Replaced too, since a sanitizer's run-time serves arrays on its own.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace genkwx {
namespace {

class discarding_sink : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

TEST(ConvertText, MemoryExhaustedInALongRunReachesTheCaller) {
    std::string input = "a\n";
    for (int i = 0; i < 4 << 20; ++i) input += i % 2 ? '\t' : ' ';
    input += 'b';

    std::istringstream in(input);
    discarding_sink sink;
    std::ostream out(&sink);
    budget = 64 << 10;
    armed = true;
    bool threw = false;
    try {
        convert_text(in, out, true);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    armed = false;
    EXPECT_TRUE(threw);

    std::istringstream again("x\r\n\t}");
    std::ostringstream markup;
    convert_text(again, markup, true);
    EXPECT_EQ(markup.str(), "\\format{strict=true}\nx\\x{n}\r\n\t\\x{t}\\}");
}

// Memory runs out in the middle of a fed text: the call appends nothing, and
// neither a later feed nor the finish passes the rest off as the whole text;
// the text after it converts as usual.
TEST(TextConverter, AFeedThatRanOutOfMemoryLeavesNothingThatLooksWhole) {
    std::string text = "a\n";
    for (int i = 0; i < 200000; ++i) text += i % 2 ? '\t' : ' ';
    text += 'b';

    text_converter c(true);
    std::string markup;
    c.feed("x", 1, markup);
    const std::string before = markup;
    budget = 4 << 10;
    armed = true;
    EXPECT_THROW(c.feed(text.data(), text.size(), markup), std::bad_alloc);
    armed = false;
    EXPECT_EQ(markup, before);
    EXPECT_THROW(c.feed("y", 1, markup), std::runtime_error);
    EXPECT_THROW(c.finish(markup), std::runtime_error);
    EXPECT_EQ(markup, before);

    c.feed("z\n", 2, markup);
    c.finish(markup);
    EXPECT_EQ(markup, before + "\\format{strict=true}\nz\\x{n}\n");
}

}  // namespace
}  // namespace genkwx
