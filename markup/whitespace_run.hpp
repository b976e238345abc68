#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <genkwx/version.hpp>

GENKWX_BEGIN_NAMESPACE
namespace detail {

// A run of whitespace made of two kinds of byte only: CR and LF for a
// line-break run, blank and tab for an indentation run. Each byte is held as
// one bit, and a stretch of at least two 64-byte words that hold the same
// byte is held as a count. So no run costs more than one bit per byte (plus
// at most two words of bookkeeping per block of 4096 words, and a small
// constant), however its bytes alternate, while a gigabyte of line feeds
// costs a few words.
//
// Storage is a stream of 64-bit entries: a marker (a count of uniform words,
// which of the two bytes they hold, and a count of literal words following)
// and the literal words after it. A new marker is spent only on a fill of two
// or more words, which pays for it.
class whitespace_run {
public:
    enum class kind { line_breaks, indentation };

    explicit whitespace_run(kind k);
    whitespace_run(const whitespace_run&) = delete;
    whitespace_run& operator=(const whitespace_run&) = delete;

    bool empty() const { return size_ == 0; }
    std::uint64_t size() const { return size_; }
    void clear();

    // Appends `n` bytes, each one of the run's two. Throws std::bad_alloc
    // when there is no memory for them; the run then holds what it held
    // before, or more of the appended bytes.
    void append(const char* bytes, std::size_t n);
    void append(char byte, std::uint64_t count);

    std::uint64_t count_of(char byte) const;

    // Bytes of memory the run occupies, its own and on the heap.
    std::size_t footprint() const;

    // Hands the run over in order: on_bytes(const char*, std::size_t) for up
    // to 64 bytes spelled out, on_repeat(char, std::uint64_t) for a byte
    // repeated.
    template <class OnBytes, class OnRepeat>
    void visit(OnBytes on_bytes, OnRepeat on_repeat) const;

private:
    static constexpr std::size_t inline_entries = 16;
    static constexpr std::size_t block_entries = 4096;
    static constexpr std::uint64_t max_fill = (std::uint64_t{1} << 31) - 1;
    static constexpr std::uint64_t max_literals = (std::uint64_t{1} << 32) - 1;

    static std::uint64_t marker(bool bit, std::uint64_t fill) {
        return (std::uint64_t{bit} << 63) | (fill << 32);
    }
    static bool marker_bit(std::uint64_t m) { return (m >> 63) != 0; }
    static std::uint64_t marker_fill(std::uint64_t m) { return (m >> 32) & max_fill; }
    static std::uint64_t marker_literals(std::uint64_t m) { return m & max_literals; }

    std::uint64_t bits_of(const char* bytes, std::size_t n) const;
    void expand(std::uint64_t bits, unsigned n, char* out) const;

    void push_word(std::uint64_t w);
    void settle_fill();
    void push_literal(std::uint64_t w);
    void push_entry(std::uint64_t e);
    const std::uint64_t& entry(std::uint64_t i) const;

    char zero_;  // the byte of a 0 bit
    char one_;   // the byte of a 1 bit
    unsigned telling_ = 0;

    std::uint64_t size_ = 0;
    std::uint64_t ones_ = 0;

    std::uint64_t inline_[inline_entries];
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
    std::uint64_t entries_ = 0;
    std::uint64_t* marker_ = nullptr;  // the marker that later literals extend

    // Uniform words not yet stored: as a fill once another word arrives, or
    // as literals if there was only one.
    std::uint64_t pending_fill_ = 0;
    bool pending_bit_ = false;

    // The last, incomplete word.
    std::uint64_t tail_ = 0;
    unsigned tail_bits_ = 0;
};

template <class OnBytes, class OnRepeat>
void whitespace_run::visit(OnBytes on_bytes, OnRepeat on_repeat) const {
    char bytes[64];
    std::uint64_t i = 0;
    while (i < entries_) {
        const std::uint64_t m = entry(i++);
        if (marker_fill(m) != 0) on_repeat(marker_bit(m) ? one_ : zero_, 64 * marker_fill(m));
        for (std::uint64_t n = marker_literals(m); n != 0; --n) {
            expand(entry(i++), 64, bytes);
            on_bytes(static_cast<const char*>(bytes), std::size_t{64});
        }
    }
    if (pending_fill_ != 0) on_repeat(pending_bit_ ? one_ : zero_, 64 * pending_fill_);
    if (tail_bits_ != 0) {
        expand(tail_, tail_bits_, bytes);
        on_bytes(static_cast<const char*>(bytes), std::size_t{tail_bits_});
    }
}

}  // namespace detail
GENKWX_END_NAMESPACE
