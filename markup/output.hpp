#pragma once

// The two writers the format's emitters write through: `direct_out`, into
// room reserved beforehand, for a chunk's fast walk; `block_writer`, which
// passes markup of any length on in blocks, for runs held across chunks.
// Both offer the same operations:
//
//   put(const char*, n), put(char), repeat(char, count)
//   room(n) -> char*, at least n bytes to fill, then advance(used)
//   write_if(keep, f): the effect of f() if keep, none otherwise

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <streambuf>

#include <genkwx/version.hpp>

#include "markup/slack.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

// Writes at a pointer into room that the caller has made sure of, including
// slack for stores that reach past the bytes they are meant to write
// (output_slack).
struct direct_out {
    // A repeat shorter than this is one store of this many bytes.
    static constexpr std::size_t repeat_store = 16;
    static_assert(repeat_store <= output_slack, "a repeat's store reaches past the slack");

    char* o;

    void put(const char* bytes, std::size_t n) {
        std::memcpy(o, bytes, n);
        o += n;
    }
    void put(char c) { *o++ = c; }
    void repeat(char c, std::uint64_t count) {
        // Nearly always a short run: one store and no loop.
        std::memset(o, c, repeat_store);
        if (count > repeat_store) std::memset(o, c, static_cast<std::size_t>(count));
        o += count;
    }
    char* room(std::size_t) { return o; }
    void advance(std::size_t n) { o += n; }
    template <class F>
    void write_if(bool keep, F f) {
        char* const before = o;
        f();
        o = keep ? o : before;
    }
};

// Collects markup in an area and hands it to the stream buffer a block at a
// time. After a failed write every further byte is dropped and ok() stays
// false; an exception the stream buffer threw is kept for the caller to
// pass on or not, as a stream function would, so that it is not taken for
// one of the writer's own.
//
// It counts what it has handed on, the output's offset from where it began,
// and when it needs room it hands on only what ends at the last multiple of
// `alignment` (a power of two), keeping the rest at the area's start: whole
// aligned blocks are what file systems and pipes take at the least cost.
// Only drain() hands on everything. An area below twice the alignment
// drains whole, as it cannot hold an aligned block and a remainder.
class block_writer {
public:
    block_writer(std::streambuf& out, char* area, std::size_t size, std::size_t alignment = 1)
        : out_(&out), area_(area), size_(size),
          keep_mask_(size >= 2 * alignment ? alignment - 1 : 0) {}
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;

    bool ok() const { return ok_; }
    // Markup from now on goes to `out`, with a clean slate; what was
    // collected for the old one must have been drained.
    void retarget(std::streambuf& out) {
        out_ = &out;
        ok_ = true;
        thrown_ = nullptr;
        offset_ = 0;
    }
    // What the stream buffer threw, if a write failed that way.
    const std::exception_ptr& thrown() const { return thrown_; }
    // Forgets what was collected and not yet handed on.
    void discard() { used_ = 0; }

    // At least `n` bytes of room (n no more than half the area).
    char* room(std::size_t n) {
        if (size_ - used_ < n) make_room();
        return area_ + used_;
    }
    void advance(std::size_t n) { used_ += n; }
    // For a `direct_out` that wrote into room().
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - area_); }

    void put(const char* bytes, std::size_t n) {
        while (n > size_ - used_) {
            // Through the area in pieces, so that the writes stay aligned.
            const std::size_t part = size_ - used_;
            std::memcpy(area_ + used_, bytes, part);
            used_ = size_;
            bytes += part;
            n -= part;
            make_room();
        }
        std::memcpy(area_ + used_, bytes, n);
        used_ += n;
    }
    void put(char c) {
        if (used_ == size_) make_room();
        area_[used_++] = c;
    }
    void repeat(char c, std::uint64_t count) {
        while (count != 0) {
            if (used_ == size_) make_room();
            const std::size_t room = size_ - used_;
            const std::size_t n = count < room ? static_cast<std::size_t>(count) : room;
            std::memset(area_ + used_, c, n);
            used_ += n;
            count -= n;
        }
    }
    template <class F>
    void write_if(bool keep, F f) {
        if (keep) f();
    }

    // Out of line (output.cpp), as they are rare and their exception
    // handling would cost the inlined callers on every chunk.
    // Hands on everything collected.
    bool drain();
    // Drains, and has the stream buffer pass everything on.
    bool sync();

private:
    // Hands on what ends at the last aligned offset, or everything when
    // nothing does.
    void make_room();
    // Hands on the first `n` bytes of the area.
    void hand_on(std::size_t n);
    bool sputn_all(const char* bytes, std::size_t size);

    std::streambuf* out_;
    char* const area_;
    const std::size_t size_;
    const std::size_t keep_mask_;
    std::size_t used_ = 0;
    std::uint64_t offset_ = 0;
    bool ok_ = true;
    std::exception_ptr thrown_;
};

}  // namespace detail
GENKWX_END_NAMESPACE
