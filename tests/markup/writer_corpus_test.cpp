// The writer fuzzer's checks (the model, the decoder, short reads, every
// kernel of the list, the converter fed in spans) over its committed corpus,
// in every build: libFuzzer needs clang on the build machine's own
// processor, so without this a cross build's kernels would never meet the
// corpus. A failed check aborts with the input and both markups.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>

#include "markup/kernels/list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace genkwx {
namespace {

TEST(WriterCorpus, EveryInputPassesTheFuzzersChecks) {
    namespace fs = std::filesystem;
    // The checks run every kernel this processor has; the others are named.
    for (const detail::kernels::kernel* k : detail::kernels::all_kernels()) {
        if (!k->supported()) std::cout << "kernel " << k->name << " not replayed: needs " << k->needs << "\n";
    }
    std::size_t replayed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(GENKWX_WRITER_CORPUS)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_TRUE(in.good() || in.eof()) << entry.path();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no inputs in " << GENKWX_WRITER_CORPUS;
}

}  // namespace
}  // namespace genkwx
