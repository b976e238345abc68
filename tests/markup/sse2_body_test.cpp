/*
 * Instantiates the WriterBody suite with convert_with built on simd::sse2, and checks the same
 * type's window classifier in a test of its own.
 */
#include "markup/simd/sse2.hpp"
#include "tests/markup/writer_bodies.hpp"

namespace genkwx {
namespace {

INSTANTIATE_TEST_SUITE_P(Sse2, WriterBody,
                         ::testing::Values(writer_body{"sse2", &detail::convert_with<simd::sse2>}),
                         [](const auto& body) { return std::string(body.param.name); });

TEST(WindowClassifier, Sse2MarksEachByte) { expect_classifies_each_byte<simd::sse2>(); }

}  // namespace
}  // namespace genkwx
