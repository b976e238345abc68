// Which classifier bodies the build has: with GENKWX_SIMD on an x86-64
// target the vector ones beside the scalar one, otherwise the scalar one
// alone. This is the one place that knows.

#include "markup/simd/window.hpp"

namespace genkwx::simd {

#if !GENKWX_SIMD_SSE2
const classifier* sse2_classifier() { return nullptr; }
const classifier* avx2_classifier() { return nullptr; }
#endif

const classifier& selected_classifier() {
    static const classifier& best = avx2_classifier() != nullptr   ? *avx2_classifier()
                                    : sse2_classifier() != nullptr ? *sse2_classifier()
                                                                   : scalar_classifier();
    return best;
}

}  // namespace genkwx::simd
