#pragma once

// The two ways a line-break or indentation run reaches the format's emitter
// (format::write_runs): as a span of the read buffer, found whole inside a
// chunk, or as a whitespace_run held across chunks.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/whitespace_run.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

// Bytes of the read buffer, with their indentation spelling at `spelled`
// when they are an indentation run. Copies go in steps of 32 bytes, so up to
// 31 bytes past the span must be readable and writable.
struct span_run {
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
        char* d = out.room(n + 32);
        // Nearly always one step.
        std::memcpy(d, from, 32);
        for (std::size_t i = 32; i < n; i += 32) std::memcpy(d + i, from + i, 32);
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
