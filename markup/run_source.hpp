#pragma once

// The two ways a line-break or indentation run reaches the format's emitter
// (format::write_runs): as a span of the read buffer, found whole inside a
// chunk, or as a whitespace_run held across chunks.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "markup/format.hpp"
#include "markup/whitespace_run.hpp"

namespace genkwx {

// Bytes of the read buffer. Its copies load and store in steps of 32 bytes,
// so up to 31 bytes past the span must be readable and writable. `Body` is
// the window classifier (simd/), whose byte substitution spells indentation.
template <class Body>
struct span_run {
    const char* p;
    std::size_t n;
    std::uint64_t lfs;  // LFs in the span, when it is a line-break run

    std::uint64_t size() const { return n; }
    std::uint64_t lf_count() const { return lfs; }

    template <class Out>
    void write_bytes(Out& out) const {
        char* d = out.room(n + 32);
        std::size_t i = 0;
        do {
            std::memcpy(d + i, p + i, 32);
            i += 32;
        } while (i < n);
        out.advance(n);
    }

    // The indentation marker's spelling: a blank stays, a tab turns into its
    // letter. Bytes past the span are turned too, and then overwritten.
    template <class Out>
    void write_spelling(Out& out) const {
        char* d = out.room(n + 32);
        std::size_t i = 0;
        do {
            Body::replace16(d + i, p + i, '\t', format::tab_letter);
            Body::replace16(d + i + 16, p + i + 16, '\t', format::tab_letter);
            i += 32;
        } while (i < n);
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

}  // namespace genkwx
