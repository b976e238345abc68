#pragma once

// The writer's tests run once for each kernel of the one list
// (kernels::all_kernels), so that the scalar kernel is checked as closely
// as the vector ones. A kernel this processor cannot run is reported as
// skipped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/kernels/list.hpp"

namespace genkwx {

inline std::vector<const detail::kernels::kernel*> every_kernel() {
    const detail::kernels::kernel_list list = detail::kernels::all_kernels();
    return {list.begin(), list.end()};
}

class WriterBody : public ::testing::TestWithParam<const detail::kernels::kernel*> {
protected:
    void SetUp() override {
        if (!GetParam()->supported()) GTEST_SKIP() << GetParam()->name << " kernel needs " << GetParam()->needs;
    }
    const detail::kernels::kernel& body() const { return *GetParam(); }
    std::string convert(const std::string& input, bool strict) const;
};

inline std::string kernel_name(const ::testing::TestParamInfo<const detail::kernels::kernel*>& info) {
    return info.param->name;
}

}  // namespace genkwx
