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

// Where a block_writer hands its markup on: a stream buffer, or a string.
// Made cheaply, so that a short text need not pay for a stream buffer and
// its locale.
class markup_sink {
public:
    // Takes all `n` bytes (n > 0), or returns false; may throw.
    virtual bool take(const char* bytes, std::size_t n) = 0;
    // Passes on what it holds itself; false if that fails.
    virtual bool flush() { return true; }

protected:
    markup_sink() = default;
    markup_sink(const markup_sink&) = default;
    markup_sink& operator=(const markup_sink&) = default;
    ~markup_sink() = default;
};

class streambuf_sink final : public markup_sink {
public:
    explicit streambuf_sink(std::streambuf& out) : out_(&out) {}
    bool take(const char* bytes, std::size_t n) override {
        const auto size = static_cast<std::streamsize>(n);
        return out_->sputn(bytes, size) == size;
    }
    bool flush() override { return out_->pubsync() != -1; }

private:
    std::streambuf* out_;
};

// Collects markup in an area and hands it to a sink a block at a time.
// After a failed write every further byte is dropped and ok() stays false;
// an exception the sink threw is kept for the caller to pass on or not, as
// a stream function would, so that it is not taken for one of the writer's
// own.
//
// It counts what it has handed on, the output's offset from where it began,
// and hands on `block` bytes (a multiple of `alignment`, a power of two) as
// soon as they are there, or after a drain() what ends at the next multiple
// of `alignment`: whole aligned blocks are what file systems and pipes take
// at the least cost. Only what a room() filled past the block is copied
// back to the area's start, never more than that room. Only drain() hands
// on everything.
class block_writer {
public:
    // `area` holds `block` bytes and, past them, room for the largest
    // room() asked for, which is no more than `block` - `alignment` + 1.
    block_writer(markup_sink& out, char* area, std::size_t block, std::size_t alignment)
        : out_(&out), area_(area), block_(block), align_mask_(alignment - 1), hand_at_(block) {}
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;

    bool ok() const { return ok_; }
    // Markup from now on goes to `out`, with a clean slate; what was
    // collected for the old one must have been drained.
    void retarget(markup_sink& out) {
        out_ = &out;
        ok_ = true;
        thrown_ = nullptr;
        offset_ = 0;
        hand_at_ = block_;
    }
    // What the sink threw, if a write failed that way.
    const std::exception_ptr& thrown() const { return thrown_; }
    // Forgets what was collected and not yet handed on.
    void discard() { used_ = 0; }

    // At least the room the area was made with past a block.
    char* room(std::size_t) {
        if (used_ >= hand_at_) hand_block();
        return area_ + used_;
    }
    void advance(std::size_t n) { used_ += n; }
    // For a `direct_out` that wrote into room().
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - area_); }

    void put(const char* bytes, std::size_t n) {
        // Up to the block's end at most, so that nothing needs copying back.
        for (;;) {
            if (used_ >= hand_at_) hand_block();
            const std::size_t part = n < hand_at_ - used_ ? n : hand_at_ - used_;
            std::memcpy(area_ + used_, bytes, part);
            used_ += part;
            if (part == n) return;
            bytes += part;
            n -= part;
        }
    }
    void put(char c) {
        if (used_ >= hand_at_) hand_block();
        area_[used_++] = c;
    }
    void repeat(char c, std::uint64_t count) {
        for (;;) {
            if (used_ >= hand_at_) hand_block();
            const std::size_t room = hand_at_ - used_;
            const std::size_t n = count < room ? static_cast<std::size_t>(count) : room;
            std::memset(area_ + used_, c, n);
            used_ += n;
            if (n == count) return;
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
    // Drains, and has the sink pass everything on.
    bool sync();

private:
    // Hands on the block that ends at hand_at_, and moves what lies past it
    // (less than the room past a block) to the area's start.
    void hand_block();
    // Hands on the first `n` bytes of the area.
    void hand_on(std::size_t n);
    bool take_all(const char* bytes, std::size_t size);

    markup_sink* out_;
    char* const area_;
    const std::size_t block_;
    const std::size_t align_mask_;
    // Where the current block ends in the area: `block_` bytes, less what an
    // unaligned drain put before the next aligned offset.
    std::size_t hand_at_;
    std::size_t used_ = 0;
    std::uint64_t offset_ = 0;
    bool ok_ = true;
    std::exception_ptr thrown_;
};

}  // namespace detail
GENKWX_END_NAMESPACE
