// The markup writer alone, on in-memory streams: how fast it turns bytes into
// markup when neither the disk nor the system calls take a share. The three
// inputs are the shapes that bench/run-throughput.sh measures on disk. Each
// kernel of the list that this processor runs is measured under its own name
// (--benchmark_filter=avx2/ for one of them); the others are named on
// standard error with what they need.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "markup/engine.hpp"
#include "markup/in_place_input.hpp"
#include "markup/kernels/list.hpp"

namespace {

constexpr std::size_t input_size = 8 << 20;

// Hands out the first `size` bytes of a string without copying them first,
// as the tool's file buffer does: the string holds the converter's slack
// behind them, so they are read in place.
class memory_source : public genkwx::detail::in_place_input {
public:
    memory_source(const std::string& data, std::size_t size) {
        char* begin = const_cast<char*>(data.data());
        setg(begin, begin, begin + size);
    }
};

std::string with_slack(const std::string& input) { return input + std::string(genkwx::detail::read_slack, '\0'); }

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

// The machine's own C headers, the same corpus bench/run-throughput.sh uses,
// read once and repeated to the benchmark's size.
std::string make_headers() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it("/usr/include", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".h" && it->is_regular_file(error)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::string base;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        base.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (base.size() >= input_size) break;
    }
    std::string text;
    if (base.empty()) return text;
    while (text.size() < input_size) text += base;
    text.resize(input_size);
    return text;
}

const std::string& headers();

// The same lines with their indentation replaced by 4 to 32 blanks and tabs
// in a random mix: deep code, and runs that keep changing.
std::string make_indented() {
    const std::string& source = headers();
    std::mt19937 rng(11);
    std::string text;
    text.reserve(input_size + input_size / 2);
    std::size_t at = 0;
    while (at < source.size() && text.size() < input_size) {
        std::size_t end = source.find('\n', at);
        end = end == std::string::npos ? source.size() : end + 1;
        std::size_t first = at;
        while (first < end && (source[first] == ' ' || source[first] == '\t')) ++first;
        for (auto n = 4 + rng() % 29; n != 0; --n) text += rng() % 2 == 0 ? ' ' : '\t';
        text.append(source, first, end - first);
        at = end;
    }
    text.resize(std::min(text.size(), input_size));
    return text;
}

// "x;" lines: the most line ends, and so the most markers, per byte.
std::string make_short_lines() {
    std::string text;
    text.reserve(input_size);
    while (text.size() + 3 <= input_size) text += "x;\n";
    return text;
}

const std::string& headers() {
    static const std::string text = make_headers();
    return text;
}

const std::string& indented() {
    static const std::string text = make_indented();
    return text;
}

const std::string& short_lines() {
    static const std::string text = make_short_lines();
    return text;
}

// Bytes per second, and lines per second with the seconds a line costs, the
// figure that shows what the shape of a text does to the conversion.
void report(benchmark::State& state, const std::string& input) {
    const auto lines = static_cast<double>(std::count(input.begin(), input.end(), '\n'));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lines));
    state.counters["s/line"] = benchmark::Counter(
        lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The areas the tool converts through.
genkwx::detail::areas areas;

void convert(benchmark::State& state, const genkwx::detail::kernels::kernel* k,
             const std::string& (*corpus)(), bool strict) {
    const std::string& input = corpus();
    if (input.empty()) {
        state.SkipWithError("no C headers under /usr/include");
        return;
    }
    const std::string padded = with_slack(input);
    std::uint64_t written = 0;
    for (auto _ : state) {
        memory_source source(padded, input.size());
        std::istream in(&source);
        discarding_sink sink;
        std::ostream out(&sink);
        genkwx::detail::convert_stream(*k, in, out,
                                       strict ? genkwx::detail::mode::strict : genkwx::detail::mode::plain,
                                       areas);
        out.flush();
        written = sink.written;
    }
    report(state, input);
    state.counters["out/in"] =
        static_cast<double>(written) / static_cast<double>(input.size());
}

// The floor on the same streams: the input moved through the same 1024-byte
// reads and into the same sink with no markup at all.
void copy_floor(benchmark::State& state, const std::string& (*corpus)()) {
    const std::string& input = corpus();
    if (input.empty()) {
        state.SkipWithError("no C headers under /usr/include");
        return;
    }
    const std::string padded = with_slack(input);
    char chunk[1024];
    for (auto _ : state) {
        memory_source source(padded, input.size());
        discarding_sink sink;
        std::streamsize n;
        while ((n = source.sgetn(chunk, sizeof chunk)) > 0) sink.sputn(chunk, n);
        sink.pubsync();
    }
    report(state, input);
}

struct shape {
    const char* name;
    const std::string& (*corpus)();
};
const shape shapes[] = {{"headers", headers}, {"indented", indented}, {"short_lines", short_lines}};

}  // namespace

int main(int argc, char** argv) {
    for (const shape& s : shapes) {
        benchmark::RegisterBenchmark((std::string("copy_floor/") + s.name).c_str(), copy_floor, s.corpus);
    }
    for (const genkwx::detail::kernels::kernel* k : genkwx::detail::kernels::all_kernels()) {
        if (!k->supported()) {
            // Every kernel of the build is named, so a missing row is explained.
            std::fprintf(stderr, "kernel %s: not measured, this processor or system lacks %s\n",
                         k->name, k->needs);
            continue;
        }
        for (const shape& s : shapes) {
            for (const bool strict : {false, true}) {
                const std::string name = std::string(k->name) + "/" + s.name + (strict ? "_strict" : "_plain");
                benchmark::RegisterBenchmark(name.c_str(), convert, k, s.corpus, strict);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
