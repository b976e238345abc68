#pragma once

// The slack sizes, in one place: bytes past a chunk's last byte that the
// writer may read, in the read area and in the spelled copy (a block's
// loads, and the fixed-size copies of text, short stops and run spans that
// start at any byte of the chunk), and bytes past the markup it keeps that
// it may store. Each area is made with its slack.

#include <cstddef>

#include <genkwx/version.hpp>

#include "markup/format.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

constexpr std::size_t read_slack = 64;
constexpr std::size_t output_slack = 128;

static_assert(format::widest_stop_store <= read_slack, "a stop's copies read past the slack");
static_assert(format::stop_store_reach(format::widest_stop_store) <= output_slack,
              "a stop's stores reach past the slack");
static_assert(format::short_stop_limit <= 32 && format::medium_stop_limit <= 64 &&
                  format::medium_stop_limit <= format::widest_stop_store,
              "a stop's stores are 32 or 64 bytes");

}  // namespace detail
GENKWX_END_NAMESPACE
