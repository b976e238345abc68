#pragma once

// The body the build chose (CMake option GENKWX_SIMD). This is the one place
// that knows which bodies exist; the walks take the body as a parameter.

#if GENKWX_SIMD_SSE2
#include "markup/simd/sse2.hpp"
namespace genkwx::simd {
using selected = sse2;
}
#else
#include "markup/simd/scalar.hpp"
namespace genkwx::simd {
using selected = scalar;
}
#endif
