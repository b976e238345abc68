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

// What the kernels' choice depends on, read once from the processor.
struct features {
    bool osxsave, avx, popcnt;            // leaf 1
    bool avx2, bmi1, bmi2;                // leaf 7
    bool avx512f, avx512bw, avx512vl;     // leaf 7
    bool avx512vbmi;                      // leaf 7: byte permutes across a register
    bool lzcnt;                           // leaf 0x80000001
    std::uint64_t saved_state;            // XCR0; 0 without OSXSAVE
};

inline features read_features() {
    features f{};
    const std::uint32_t top = cpuid(0).eax;
    if (top < 1) return f;
    const cpuid_result one = cpuid(1);
    f.osxsave = bit(one.ecx, 27);
    f.avx = bit(one.ecx, 28);
    f.popcnt = bit(one.ecx, 23);
    if (f.osxsave) f.saved_state = saved_state();
    if (top >= 7) {
        const cpuid_result seven = cpuid(7);
        f.avx2 = bit(seven.ebx, 5);
        f.bmi1 = bit(seven.ebx, 3);
        f.bmi2 = bit(seven.ebx, 8);
        f.avx512f = bit(seven.ebx, 16);
        f.avx512bw = bit(seven.ebx, 30);
        f.avx512vl = bit(seven.ebx, 31);
        f.avx512vbmi = bit(seven.ecx, 1);
    }
    if (cpuid(0x80000000).eax >= 0x80000001) f.lzcnt = bit(cpuid(0x80000001).ecx, 5);
    return f;
}

// AVX2 with BMI1, BMI2, LZCNT and POPCNT (every AVX2 processor has them), and
// a system that saves the 256-bit registers.
constexpr bool runs_avx2(const features& f) {
    return f.osxsave && f.avx && f.popcnt && (f.saved_state & 0x6) == 0x6 && f.avx2 && f.bmi1 && f.bmi2 &&
           f.lzcnt;
}

// AVX-512 foundation, byte and word (BW), vector length (VL) and the byte
// permutes (VBMI, which the expansion of short lines takes) with all that
// runs_avx2 asks, and a system that saves the mask registers and all 512-bit
// registers (XCR0 bits 5 to 7 beside SSE and AVX). Processors with AVX-512
// but no VBMI (the first generations) run the AVX2 kernel.
constexpr bool runs_avx512(const features& f) {
    return runs_avx2(f) && (f.saved_state & 0xE6) == 0xE6 && f.avx512f && f.avx512bw && f.avx512vl &&
           f.avx512vbmi;
}

inline bool has_avx2() { return runs_avx2(read_features()); }
inline bool has_avx512() { return runs_avx512(read_features()); }

}  // namespace detail::kernels::x86
GENKWX_END_NAMESPACE
