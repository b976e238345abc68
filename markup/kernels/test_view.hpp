#pragma once

// The steps of a kernel's strict walk that the tests check on their own,
// against the format's emitters. The writer never calls them through here.

#include <cstdint>

#include <genkwx/version.hpp>

#include "markup/kernels/kernel.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

//   expand:   where the kernel has a byte shuffle (null elsewhere), the
//             markup of `n` (up to 64) bytes at `p` whose only stops are
//             lone LFs (never two next to each other) at the bits of `lone`
//             (bits from n on ignored); loads reach 64 bytes past p, stores
//             96 bytes past the markup's end.
//   short_stop, medium_stop: the markup of a stop in 32-byte and in 64-byte
//             stores, as format::short_stop_limit describes them.
struct test_hooks {
    char* (*expand)(const char* p, unsigned n, std::uint64_t lone, char* o);
    char* (*short_stop)(char* o, const char* at, unsigned breaks, unsigned lfs, unsigned indent);
    char* (*medium_stop)(char* o, const char* at, unsigned breaks, unsigned lfs, unsigned indent);
};

inline const test_hooks& test_view(const kernel& k) { return *k.tests; }

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
