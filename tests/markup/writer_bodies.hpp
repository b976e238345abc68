#pragma once

// The writer's tests run once for each window classifier the build has, so
// that the scalar body is checked as closely as the vector one.

#include <gtest/gtest.h>

#include <iosfwd>
#include <string>

#include "markup/walk.hpp"

namespace genkwx {

struct writer_body {
    const char* name;
    void (*convert)(std::istream&, std::ostream&, mode);
};

class WriterBody : public ::testing::TestWithParam<writer_body> {
protected:
    std::string convert(const std::string& input, bool strict) const;
};

}  // namespace genkwx

#include <cstdint>
#include <random>

#include "markup/simd/window.hpp"

namespace genkwx {

// A body's masks against the bytes, bit by bit, and its byte replacement, on windows of every
// byte value with the bytes it looks for crowded in.
template <class Body>
void expect_classifies_each_byte() {
    std::mt19937 rng(7);
    const std::string crowd = "\\}\r\n \t{|~\x0c\x0b\x8d\x8a\xa0\xdc\xfd";
    for (int round = 0; round < 2000; ++round) {
        char bytes[64];
        for (char& c : bytes) {
            c = rng() % 2 ? crowd[rng() % crowd.size()] : static_cast<char>(rng() % 256);
        }
        const simd::window w = Body::classify(bytes);
        const std::uint64_t escapes = Body::escapes(bytes);
        char replaced[16];
        Body::replace16(replaced, bytes + round % 48, '\t', 't');
        for (unsigned i = 0; i < 16; ++i) {
            const char c = bytes[round % 48 + i];
            ASSERT_EQ(replaced[i], c == '\t' ? 't' : c) << "replaced byte " << i;
        }
        for (unsigned i = 0; i < 64; ++i) {
            const char c = bytes[i];
            SCOPED_TRACE("byte " + std::to_string(i) + " = " +
                         std::to_string(static_cast<unsigned char>(c)));
            ASSERT_EQ((w.escapes >> i) & 1, std::uint64_t{c == '\\' || c == '}'});
            ASSERT_EQ((escapes >> i) & 1, std::uint64_t{c == '\\' || c == '}'});
            ASSERT_EQ((w.breaks >> i) & 1, std::uint64_t{c == '\r' || c == '\n'});
            ASSERT_EQ((w.line_feeds >> i) & 1, std::uint64_t{c == '\n'});
            ASSERT_EQ((w.blanks >> i) & 1, std::uint64_t{c == ' ' || c == '\t'});
        }
    }
}

}  // namespace genkwx
