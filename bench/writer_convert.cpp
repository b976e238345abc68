// Converts one file in memory with one kernel of the list, a given number of
// times, and throws the markup away: for counting what a conversion executes
// under an emulator (bench/count-instructions.sh), where its time says
// nothing about the processor. Two runs that differ by one conversion differ
// by exactly its instructions, start-up and reading the file left out.
//
//   writer_convert KERNEL plain|strict FILE TIMES [MOST]
//
// MOST caps what a refill of the input hands out (at most the 1024-byte
// chunk): the same bytes in more chunks, whose difference in instructions is
// the work done once per chunk.
//   writer_convert --selected    the name of the kernel the tool would run

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>

#include "markup/engine.hpp"
#include "markup/in_place_input.hpp"
#include "markup/kernels/list.hpp"

namespace {

// Hands out the first `size` bytes of a string without copying them first,
// at most `most` bytes at a time, as the tool's file buffer does: the string
// holds the converter's slack behind them, so they are read in place.
class memory_source : public genkwx::detail::in_place_input {
public:
    memory_source(const std::string& data, std::size_t size, std::size_t most)
        : end_(const_cast<char*>(data.data()) + size), most_(most) {
        char* begin = const_cast<char*>(data.data());
        setg(begin, begin, begin);
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (gptr() == end_) return traits_type::eof();
        const auto left = static_cast<std::size_t>(end_ - gptr());
        setg(gptr(), gptr(), gptr() + (left < most_ ? left : most_));
        return traits_type::to_int_type(*gptr());
    }

private:
    char* end_;
    std::size_t most_;
};

// Counts what it is given and keeps none of it, so that what is counted is
// the writer's work alone.
class counting_sink : public std::streambuf {
public:
    std::uint64_t written = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        written += static_cast<std::uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        written += !traits_type::eq_int_type(c, traits_type::eof());
        return traits_type::not_eof(c);
    }
};

genkwx::detail::areas areas;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--selected") == 0) {
        std::printf("%s\n", genkwx::detail::kernels::selected_kernel().name);
        return 0;
    }
    if ((argc != 5 && argc != 6) || (std::strcmp(argv[2], "plain") != 0 && std::strcmp(argv[2], "strict") != 0)) {
        std::fprintf(stderr, "usage: writer_convert KERNEL plain|strict FILE TIMES [MOST]\n");
        return 2;
    }
    const genkwx::detail::kernels::kernel* chosen = nullptr;
    for (const genkwx::detail::kernels::kernel* k : genkwx::detail::kernels::all_kernels()) {
        if (std::strcmp(k->name, argv[1]) == 0) chosen = k;
    }
    if (chosen == nullptr || !chosen->supported()) {
        std::fprintf(stderr, "writer_convert: no kernel %s that this processor runs\n", argv[1]);
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.is_open() || file.bad()) {
        std::fprintf(stderr, "writer_convert: cannot read %s\n", argv[3]);
        return 2;
    }
    const genkwx::detail::mode m = std::strcmp(argv[2], "strict") == 0 ? genkwx::detail::mode::strict : genkwx::detail::mode::plain;
    const long times = std::strtol(argv[4], nullptr, 10);
    const std::size_t most = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : std::size_t{1} << 30;
    const std::string padded = input + std::string(genkwx::detail::read_slack, '\0');
    std::uint64_t written = 0;
    for (long t = 0; t < times; ++t) {
        memory_source source(padded, input.size(), most);
        std::istream in(&source);
        counting_sink sink;
        std::ostream out(&sink);
        genkwx::detail::convert_stream(*chosen, in, out, m, areas);
        out.flush();
        written = sink.written;
    }
    std::printf("%zu bytes in, %llu bytes of markup\n", input.size(),
                static_cast<unsigned long long>(written));
    return 0;
}
