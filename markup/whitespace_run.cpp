/*
 * Packs a run made up of two byte values into one bit per byte, so that long runs can be held in
 * little memory. Both appends gather bits in tail_, and each full word of 64 goes to push_word,
 * which counts uniform words in pending_fill_ and passes mixed ones on as literals. Entries are
 * markers, each holding a fill and the number of literals stored behind it. A pending fill has to
 * be settled before a later literal is stored, or the order of the text would be lost. size_ and
 * ones_ include the tail and the pending fill, while entries_ does not.
 */
#include "markup/whitespace_run.hpp"

#include <utility>

#include "markup/bits.hpp"
#include "markup/format.hpp"
#include "markup/little_endian.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

namespace {

constexpr std::uint64_t every_byte = 0x0101010101010101u;

}  // namespace

// The two bytes must differ, or the loop would find no set bit to stop at.
whitespace_run::whitespace_run(kind k)
    : zero_(k == kind::line_breaks ? format::break_bytes.first : format::blank_bytes.first),
      one_(k == kind::line_breaks ? format::break_bytes.second : format::blank_bytes.second) {
    // The lowest bit in which the two bytes differ tells them apart.
    const unsigned differ = static_cast<unsigned char>(zero_ ^ one_);
    while ((differ >> telling_) % 2 == 0) ++telling_;
}

void whitespace_run::clear() {
    // One block stays for the next long run.
    if (blocks_.size() > 1) blocks_.resize(1);
    size_ = ones_ = entries_ = 0;
    // Null makes the next push_literal start a marker of its own; the old pointer may lead into a
    // block just freed.
    marker_ = nullptr;
    pending_fill_ = 0;
    tail_ = 0;
    tail_bits_ = 0;
}

std::uint64_t whitespace_run::count_of(char byte) const {
    if (byte == one_) return ones_;
    if (byte == zero_) return size_ - ones_;
    return 0;
}

std::size_t whitespace_run::footprint() const {
    return sizeof *this + blocks_.capacity() * sizeof blocks_[0] +
           blocks_.size() * block_entries * sizeof(std::uint64_t);
}

// One bit per byte, set where the byte is `one_`.
std::uint64_t whitespace_run::bits_of(const char* bytes, std::size_t n) const {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < n; i += 8) {
        const std::size_t k = n - i < 8 ? n - i : 8;
        std::uint64_t x = load_le(bytes + i, k) ^ (every_byte * static_cast<unsigned char>(zero_));
        x = (x >> telling_) & every_byte;
        // Byte j's bit to bit 56 + j, then down.
        const std::uint64_t gathered = (x * 0x0102040810204080u) >> 56;
        // A short last step, such as 4 bytes when n is 20, keeps only its low k bits; those above
        // stand for no input byte.
        bits |= (gathered & ((1u << k) - 1)) << i;
    }
    return bits;
}

void whitespace_run::expand(std::uint64_t bits, unsigned n, char* out) const {
    const std::uint64_t flip = static_cast<unsigned char>(zero_ ^ one_);
    const std::uint64_t zeros = every_byte * static_cast<unsigned char>(zero_);
    for (unsigned i = 0; i < n; i += 8) {
        // Bit j of the byte becomes byte j, 0 or 1.
        const std::uint64_t b = (bits >> i) & 0xFF;
        // For b = 5, bytes 0 and 2 keep 0x01 and 0x04; adding 0x7F sets their top bits, while
        // empty bytes stop at 0x7F, so nothing carries over.
        const std::uint64_t spread =
            ((((b * every_byte) & 0x8040201008040201u) + 0x7F7F7F7F7F7F7F7Fu) >> 7) & every_byte;
        store_le(out + i, zeros ^ (spread * flip));
    }
}

void whitespace_run::append(const char* bytes, std::size_t n) {
    while (n != 0) {
        // tail_bits_ is below 64 between steps, so there is room for at least one byte. With 60
        // bits held, 10 bytes go in as 4, which complete a word, and then 6.
        const std::size_t room = 64 - tail_bits_;
        const std::size_t k = n < room ? n : room;
        const std::uint64_t bits = bits_of(bytes, k);
        const std::uint64_t word = tail_ | (tail_bits_ != 0 ? bits << tail_bits_ : bits);
        if (tail_bits_ + k == 64) {
            push_word(word);
            tail_ = 0;
            tail_bits_ = 0;
        } else {
            tail_ = word;
            tail_bits_ += static_cast<unsigned>(k);
        }
        size_ += k;
        ones_ += popcount(bits);
        bytes += k;
        n -= k;
    }
}

// With 10 bits in the tail, a count of 200 goes in as 54 bytes, two whole words and 18 bytes.
void whitespace_run::append(char byte, std::uint64_t count) {
    char same[64];
    std::memset(same, byte, sizeof same);
    // Up to a word boundary, then whole words without spelling them out.
    while (count != 0 && (tail_bits_ != 0 || count < 64)) {
        const std::uint64_t k = count < 64 - tail_bits_ ? count : 64 - tail_bits_;
        append(same, static_cast<std::size_t>(k));
        count -= k;
    }
    const std::uint64_t words = count / 64;
    const std::uint64_t word = byte == one_ ? ~std::uint64_t{0} : 0;
    for (std::uint64_t i = 0; i < words; ++i) {
        if (pending_fill_ != 0 && pending_bit_ == (word != 0) && pending_fill_ < max_fill) {
            // The usual case, in bulk.
            const std::uint64_t room = max_fill - pending_fill_;
            const std::uint64_t take = words - i < room ? words - i : room;
            pending_fill_ += take;
            // The loop's own increment accounts for the last word taken.
            i += take - 1;
        } else {
            push_word(word);
        }
    }
    size_ += 64 * words;
    if (word != 0) ones_ += 64 * words;
    append(same, static_cast<std::size_t>(count % 64));
}

void whitespace_run::push_word(std::uint64_t w) {
    if (w == 0 || w == ~std::uint64_t{0}) {
        const bool bit = w != 0;
        if (pending_fill_ != 0 && pending_bit_ == bit && pending_fill_ < max_fill) {
            ++pending_fill_;
            return;
        }
        settle_fill();
        pending_fill_ = 1;
        pending_bit_ = bit;
        return;
    }
    settle_fill();
    push_literal(w);
}

void whitespace_run::settle_fill() {
    if (pending_fill_ == 0) return;
    if (pending_fill_ == 1) {
        // A marker would cost as much as the word itself.
        push_literal(pending_bit_ ? ~std::uint64_t{0} : 0);
    } else {
        push_entry(marker(pending_bit_, pending_fill_));
        // The pointer stays good as blocks_ grows, since only the block pointers move, not the
        // blocks.
        marker_ = const_cast<std::uint64_t*>(&entry(entries_ - 1));
    }
    pending_fill_ = 0;
}

void whitespace_run::push_literal(std::uint64_t w) {
    if (marker_ == nullptr || marker_literals(*marker_) == max_literals) {
        push_entry(marker(false, 0));
        marker_ = const_cast<std::uint64_t*>(&entry(entries_ - 1));
    }
    push_entry(w);
    // Counted only once the entry is stored, so a failed allocation leaves no literal counted that
    // is not there.
    ++*marker_;
}

void whitespace_run::push_entry(std::uint64_t e) {
    if (entries_ < inline_entries) {
        inline_[entries_++] = e;
        return;
    }
    const std::uint64_t i = entries_ - inline_entries;
    // After clear() the block it kept is filled again, and a new one is allocated only past the
    // last.
    if (i % block_entries == 0 && i / block_entries == blocks_.size()) {
        std::unique_ptr<std::uint64_t[]> block(new std::uint64_t[block_entries]);
        blocks_.push_back(std::move(block));
    }
    // A block index is below blocks_.size(), so it fits a size_t.
    blocks_[static_cast<std::size_t>(i / block_entries)][i % block_entries] = e;
    ++entries_;
}

const std::uint64_t& whitespace_run::entry(std::uint64_t i) const {
    if (i < inline_entries) return inline_[i];
    i -= inline_entries;
    return blocks_[static_cast<std::size_t>(i / block_entries)][i % block_entries];
}

}  // namespace detail
GENKWX_END_NAMESPACE
