#pragma once

// The writer's tests run once for each window classifier body, so that the
// scalar body is checked as closely as the vector ones. A body that this
// build or this processor lacks is reported as skipped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/simd/window.hpp"

namespace genkwx {

struct writer_body {
    const char* name;
    const simd::classifier* (*get)();
};

inline std::vector<writer_body> writer_bodies() {
    return {{"scalar", [] { return &simd::scalar_classifier(); }},
            {"sse2", &simd::sse2_classifier},
            {"avx2", &simd::avx2_classifier}};
}

class WriterBody : public ::testing::TestWithParam<writer_body> {
protected:
    void SetUp() override {
        body_ = GetParam().get();
        if (body_ == nullptr) GTEST_SKIP() << GetParam().name << " body not in this build or processor";
    }
    const simd::classifier& body() const { return *body_; }
    std::string convert(const std::string& input, bool strict) const;

private:
    const simd::classifier* body_ = nullptr;
};

}  // namespace genkwx
