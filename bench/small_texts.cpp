// What a short text costs through the library's three ways in: a converter
// kept for many texts (feed and finish), a converter made for each text,
// and convert_text on string streams kept across texts. Many programs
// convert texts of a line or a paragraph, where the set-up per call, not
// the bytes, is the cost.
//
//   small_texts [TEXTS [ROUNDS]]
//
// Prints, for each way and mode, the CPU nanoseconds per 100-byte text: the
// median of ROUNDS rounds (default 9) of TEXTS texts (default 100000), from
// the process's CPU clock. Run it once more under MALLOC_MMAP_THRESHOLD_=131072
// to see the cost where large areas come from mmap (as with musl's malloc).
// Uses the installed interface only, so it builds against any release.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <genkwx/markup.hpp>

namespace {

// 100 bytes of code: line breaks, indentation of blanks and tabs, a
// backslash and braces, so that every kind of markup occurs.
const char sample[] =
    "int f(int x) {\n"
    "    if (x) return g(\"a\\n\");\n"
    "\treturn 0;\n"
    "}\n"
    "/* a note */ struct s { int a; };  \r\n"
    "end;;\n\n";
static_assert(sizeof sample - 1 == 100, "the sample is 100 bytes");

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Keeps the compiler from dropping work whose result is not used.
volatile std::size_t sink_size;

template <class Run>
double median_ns(long texts, int rounds, Run run) {
    std::vector<double> each;
    for (int r = 0; r < rounds; ++r) {
        const double start = cpu_seconds();
        for (long i = 0; i < texts; ++i) run();
        each.push_back((cpu_seconds() - start) * 1e9 / static_cast<double>(texts));
    }
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long texts = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    if (texts <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: small_texts [TEXTS [ROUNDS]]\n");
        return 2;
    }
    const std::string text(sample, sizeof sample - 1);
    std::printf("CPU ns per %zu-byte text, median of %d rounds of %ld texts\n", text.size(), rounds,
                texts);
    std::printf("%-40s %10s %10s\n", "way", "strict", "plain");
    double kept[2], made[2], streams[2];
    for (const bool strict : {true, false}) {
        const int m = strict ? 0 : 1;
        std::string markup;
        genkwx::text_converter converter(strict);
        kept[m] = median_ns(texts, rounds, [&] {
            markup.clear();
            converter.feed(text.data(), text.size(), markup);
            converter.finish(markup);
            sink_size = markup.size();
        });
        made[m] = median_ns(texts, rounds, [&] {
            markup.clear();
            genkwx::text_converter fresh(strict);
            fresh.feed(text.data(), text.size(), markup);
            fresh.finish(markup);
            sink_size = markup.size();
        });
        std::istringstream in;
        std::ostringstream out;
        streams[m] = median_ns(texts, rounds, [&] {
            in.clear();
            in.str(text);
            out.str(std::string());
            genkwx::convert_text(in, out, strict);
            sink_size = static_cast<std::size_t>(out.tellp());
        });
    }
    std::printf("%-40s %10.0f %10.0f\n", "kept converter, feed + finish", kept[0], kept[1]);
    std::printf("%-40s %10.0f %10.0f\n", "converter made per text", made[0], made[1]);
    std::printf("%-40s %10.0f %10.0f\n", "convert_text, string streams kept", streams[0], streams[1]);
    return 0;
}
