#pragma once

// What an x86-64 processor and its operating system offer, asked of the
// processor itself (CPUID and XGETBV) rather than through a compiler's
// run-time, which not every platform's compiler ships with.

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include <genkwx/version.hpp>

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels::x86 {

struct cpuid_result {
    std::uint32_t eax, ebx, ecx, edx;
};

inline cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
#if defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(r[0]), static_cast<std::uint32_t>(r[1]),
            static_cast<std::uint32_t>(r[2]), static_cast<std::uint32_t>(r[3])};
#else
    cpuid_result r{0, 0, 0, 0};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
#endif
}

// The register state the system saves on a switch (XCR0); call only when
// CPUID says OSXSAVE.
inline std::uint64_t saved_state() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    std::uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
#endif
}

inline bool bit(std::uint32_t r, unsigned n) { return (r >> n & 1) != 0; }

// AVX2 with BMI1, BMI2, LZCNT and POPCNT (every AVX2 processor has them), and
// a system that saves the 256-bit registers.
inline bool has_avx2() {
    if (cpuid(0).eax < 7) return false;
    const cpuid_result one = cpuid(1);
    const bool osxsave = bit(one.ecx, 27), avx = bit(one.ecx, 28), popcnt = bit(one.ecx, 23);
    if (!osxsave || !avx || !popcnt || (saved_state() & 0x6) != 0x6) return false;
    const cpuid_result seven = cpuid(7);
    const bool avx2 = bit(seven.ebx, 5), bmi1 = bit(seven.ebx, 3), bmi2 = bit(seven.ebx, 8);
    if (cpuid(0x80000000).eax < 0x80000001) return false;
    const bool lzcnt = bit(cpuid(0x80000001).ecx, 5);
    return avx2 && bmi1 && bmi2 && lzcnt;
}

// AVX-512 foundation, byte and word (BW), vector length (VL) and the second
// byte-permute set (VBMI2, byte expansion) with the bit instructions of
// has_avx2, and a system that saves the mask registers and all 512-bit
// registers (XCR0 bits 5 to 7 beside SSE and AVX).
inline bool has_avx512_vbmi2() {
    if (!has_avx2()) return false;
    if ((saved_state() & 0xE6) != 0xE6) return false;
    const cpuid_result seven = cpuid(7);
    const bool f = bit(seven.ebx, 16), bw = bit(seven.ebx, 30), vl = bit(seven.ebx, 31);
    const bool vbmi2 = bit(seven.ecx, 6);
    return f && bw && vl && vbmi2;
}

}  // namespace detail::kernels::x86
GENKWX_END_NAMESPACE
