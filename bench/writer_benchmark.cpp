// The markup writer alone, on in-memory streams: how fast it turns bytes into
// markup when neither the disk nor the system calls take a share.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "markup/convert_text.hpp"

namespace {

constexpr std::size_t input_size = 8 << 20;

// Hands out a string without copying it first, as a file's buffer would.
class memory_source : public std::streambuf {
public:
    explicit memory_source(const std::string& data) {
        char* begin = const_cast<char*>(data.data());
        setg(begin, begin, begin + data.size());
    }
};

// Collects output in an area the size of the tool's file buffer and throws
// each full area away, so that the cost is the writer's and a copy, no I/O.
class discarding_sink : public std::streambuf {
public:
    discarding_sink() : area_(128 * 1024) { setp(area_.data(), area_.data() + area_.size()); }
    std::uint64_t written = 0;

protected:
    int_type overflow(int_type c) override {
        written += static_cast<std::uint64_t>(pptr() - pbase());
        setp(area_.data(), area_.data() + area_.size());
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto size = static_cast<std::size_t>(n);
        if (size > static_cast<std::size_t>(epptr() - pptr())) overflow(traits_type::eof());
        if (size >= area_.size()) {
            written += size;
            benchmark::DoNotOptimize(s);
            return n;
        }
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(n));
        return n;
    }
    int sync() override {
        overflow(traits_type::eof());
        return 0;
    }

private:
    std::vector<char> area_;
};

// Running text: words of varied length, sentences, paragraphs separated by
// blank lines, an occasional brace or backslash.
std::string make_prose() {
    std::mt19937 rng(1);
    static const char* const words[] = {
        "the", "markup", "of", "a", "converter", "is", "judged", "by", "how", "fast",
        "it", "streams", "and", "what", "it", "costs", "every", "byte", "read",
        "once", "written", "once", "lines", "wrap", "at", "seventy", "columns",
        "braces}", "back\\slash", "throughput", "memory", "grows", "with", "nothing"};
    std::string text;
    std::size_t column = 0;
    while (text.size() < input_size) {
        const char* w = words[rng() % (sizeof words / sizeof words[0])];
        const std::size_t length = std::strlen(w);
        if (column + length > 70) {
            text += rng() % 8 == 0 ? "\n\n" : "\n";
            column = 0;
        } else if (column != 0) {
            text += ' ';
            ++column;
        }
        text += w;
        column += length;
        if (rng() % 12 == 0) {
            text += '.';
            ++column;
        }
    }
    return text;
}

// Source code nested up to twelve levels deep, indented with tabs in some
// files and blanks in others, with braces and escapes in string literals.
std::string make_code() {
    std::mt19937 rng(2);
    std::string text;
    int depth = 0;
    bool tabs = false;
    while (text.size() < input_size) {
        if (rng() % 400 == 0) tabs = !tabs;
        const std::string indent = tabs ? std::string(static_cast<std::size_t>(depth), '\t')
                                        : std::string(static_cast<std::size_t>(depth) * 4, ' ');
        const auto pick = rng() % 10;
        if (pick < 2 && depth < 12) {
            text += indent + "if (value_" + std::to_string(rng() % 100) + " != 0) {\n";
            ++depth;
        } else if (pick < 4 && depth > 0) {
            --depth;
            text += (tabs ? std::string(static_cast<std::size_t>(depth), '\t')
                          : std::string(static_cast<std::size_t>(depth) * 4, ' ')) +
                    "}\n";
            if (rng() % 3 == 0) text += '\n';
        } else if (pick < 5) {
            text += indent + "print(\"path\\\\to\\\\file {}\\n\", name);\r\n";
        } else {
            text += indent + "total += compute(item[" + std::to_string(rng() % 1000) + "]);\n";
        }
    }
    return text;
}

const std::string& prose() {
    static const std::string text = make_prose();
    return text;
}

const std::string& code() {
    static const std::string text = make_code();
    return text;
}

void convert(benchmark::State& state, const std::string& (*corpus)(), bool strict) {
    const std::string& input = corpus();
    std::uint64_t written = 0;
    for (auto _ : state) {
        memory_source source(input);
        std::istream in(&source);
        discarding_sink sink;
        std::ostream out(&sink);
        genkwx::convert_text(in, out, strict);
        out.flush();
        written = sink.written;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["out/in"] =
        static_cast<double>(written) / static_cast<double>(input.size());
}

// The floor on the same streams: the input moved through the same 1024-byte
// reads and into the same sink with no markup at all.
void copy_floor(benchmark::State& state, const std::string& (*corpus)()) {
    const std::string& input = corpus();
    char chunk[1024];
    for (auto _ : state) {
        memory_source source(input);
        discarding_sink sink;
        std::streamsize n;
        while ((n = source.sgetn(chunk, sizeof chunk)) > 0) sink.sputn(chunk, n);
        sink.pubsync();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK_CAPTURE(copy_floor, prose, prose);
BENCHMARK_CAPTURE(convert, prose_plain, prose, false);
BENCHMARK_CAPTURE(convert, prose_strict, prose, true);
BENCHMARK_CAPTURE(copy_floor, code, code);
BENCHMARK_CAPTURE(convert, code_plain, code, false);
BENCHMARK_CAPTURE(convert, code_strict, code, true);

}  // namespace

BENCHMARK_MAIN();
