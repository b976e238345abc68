#pragma once

// The two ways a line-break or indentation run reaches the format's emitter
// (format::write_runs): as a span of the read buffer, found whole inside a
// chunk, or as a whitespace_run held across chunks.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/slack.hpp"
#include "markup/whitespace_run.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

// Bytes of the read buffer, with their indentation spelling at `spelled`
// when they are an indentation run.
struct span_run {
    // Copies go in steps of this many bytes, so up to copy_step - 1 bytes
    // past the span are read, and stored past the output's end.
    static constexpr std::size_t copy_step = 32;
    static_assert(copy_step <= read_slack, "a span's copies read past the read slack");
    static_assert(copy_step <= output_slack, "a span's copies store past the output slack");

    const char* p;
    std::size_t n;
    std::uint64_t lfs;  // LFs in the span, when it is a line-break run
    const char* spelled;

    std::uint64_t size() const { return n; }
    std::uint64_t lf_count() const { return lfs; }

    template <class Out>
    void write_bytes(Out& out) const { copy(out, p); }
    template <class Out>
    void write_spelling(Out& out) const { copy(out, spelled); }

private:
    template <class Out>
    void copy(Out& out, const char* from) const {
        char* d = out.room(n + copy_step);
        // Nearly always one step.
        std::memcpy(d, from, copy_step);
        for (std::size_t i = copy_step; i < n; i += copy_step) std::memcpy(d + i, from + i, copy_step);
        out.advance(n);
    }
};

// A run held in a whitespace_run.
struct held_run {
    const whitespace_run& run;

    std::uint64_t size() const { return run.size(); }
    std::uint64_t lf_count() const { return run.count_of('\n'); }

    template <class Out>
    void write_bytes(Out& out) const {
        run.visit([&](const char* bytes, std::size_t n) { out.put(bytes, n); },
                  [&](char c, std::uint64_t count) { out.repeat(c, count); });
    }

    template <class Out>
    void write_spelling(Out& out) const {
        run.visit(
            [&](const char* bytes, std::size_t n) {
                char* d = out.room(n);
                for (std::size_t i = 0; i < n; ++i) d[i] = format::spelling_of(bytes[i]);
                out.advance(n);
            },
            [&](char c, std::uint64_t count) { out.repeat(format::spelling_of(c), count); });
    }
};

}  // namespace detail
GENKWX_END_NAMESPACE
