#pragma once

// The conversion with the state that lasts across chunks: the runs held while
// they may still grow, and the kernel that walks each chunk. The areas it
// reads from and writes into are its owner's: the tool's process-wide ones,
// or a text_converter's own.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <streambuf>

#include <genkwx/version.hpp>

#include "markup/format.hpp"
#include "markup/kernels/chunk_maps.hpp"
#include "markup/kernels/kernel.hpp"
#include "markup/output.hpp"
#include "markup/run_source.hpp"
#include "markup/slack.hpp"
#include "markup/whitespace_run.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

enum class mode { plain, strict };

constexpr std::size_t read_size = kernels::chunk_maps::max_bytes;

// Output room for the markup of `size` input bytes.
constexpr std::size_t room_for(std::size_t size) {
    return format::max_markup(size) + output_slack;
}

// Markup collects in an area and goes on in blocks of write_block bytes at
// offsets of the output that are multiples of write_alignment (block_writer):
// large enough for a file buffer to pass them straight to the file, and for
// the few system calls to cost little next to the copying. Unaligned writes
// cost up to 1.4 times as much on short lines. The area is a block and the
// room for a chunk's markup past it, so that a chunk never waits for a
// block to go and only what it wrote past the block is copied back.
constexpr std::size_t write_block = 128 * 1024;
constexpr std::size_t write_alignment = 64 * 1024;
constexpr std::size_t write_area_size = write_block + room_for(read_size);
static_assert(write_block % write_alignment == 0 && write_block >= write_alignment,
              "a block is whole aligned blocks");
static_assert(room_for(read_size) <= write_block - write_alignment + 1,
              "a chunk's markup past a block is longer than the block's start");
static_assert((write_alignment & (write_alignment - 1)) == 0, "alignment not a power of two");

// The areas a conversion runs through: chunks are read into `read`, whose
// slack the walks read behind a chunk, so it is set when the areas are
// made (a stream buffer that keeps the slack itself, in_place_input, is
// read where its bytes lie instead); markup collects in `write`.
struct areas {
    char read[read_size + read_slack] = {};
    char write[write_area_size];
};

// Writes the held runs with their markers in strict mode, and empties both.
template <class Out>
void flush_pending_runs(Out& out, whitespace_run& break_run, whitespace_run& indent_run,
                        bool strict) {
    format::write_runs(out, held_run{break_run}, held_run{indent_run}, strict);
    break_run.clear();
    indent_run.clear();
}

class engine {
public:
    // `write_area` holds `block` bytes and room_for(read_size) past them;
    // markup goes on in blocks of that size, at multiples of `alignment`.
    engine(const kernels::kernel& k, mode m, markup_sink& out, char* write_area, std::size_t block,
           std::size_t alignment);
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    void retarget(markup_sink& out) { w_.retarget(out); }
    bool ok() const { return w_.ok(); }
    // What the sink threw when a write failed, if it threw.
    const std::exception_ptr& write_error() const { return w_.thrown(); }
    bool strict() const { return strict_; }

    void write_header() { w_.put(format::strict_header, sizeof format::strict_header - 1); }
    // The markup of the `size` (up to read_size) bytes at `base`, which has
    // read_slack readable bytes behind them; runs that reach the
    // end are held.
    void convert(const char* base, std::size_t size);
    // Writes what is held: the end of the text.
    void finish();
    // Hands the collected markup on; false once a write has failed.
    bool drain() { return w_.drain(); }
    // The same, and the sink's own flush.
    bool sync() { return w_.sync(); }
    // Drops what is held and what was not handed on: the start of a text.
    void reset();

private:
    enum class state { in_text, in_line_break, in_indent };
    std::size_t go_on_held(const char* base, std::size_t size, std::size_t p);
    std::size_t go_on_carried(const char* base, std::size_t size);
    void write_carried(const char* more, std::size_t n);

    // A short run at a chunk's end, nearly always finished by the next
    // chunk's first bytes, is carried over as it is; longer ones, or one
    // that the next chunk does not finish, go to the run storage.
    static constexpr std::size_t carry_size = 64;

    const kernels::kernel& kernel_;
    block_writer w_;
    bool strict_;
    state state_ = state::in_text;
    kernels::chunk_maps maps_;
    char carried_[carry_size];
    std::size_t carried_size_ = 0;
    // A carried run with its end, and its spelling, as span_run copies read
    // them: with the slack behind, set once.
    char carried_run_[2 * carry_size + read_slack] = {};
    char carried_spelled_[2 * carry_size + read_slack] = {};
    whitespace_run break_run_{whitespace_run::kind::line_breaks};
    whitespace_run indent_run_{whitespace_run::kind::indentation};
};

// Reads `input` to its end through `a` and writes the markup onto `output`, as
// convert_text does, as an input and an output function of the streams
// would: nothing unless both are good (their sentries), eofbit on `input`
// at its end; badbit on `output` when a write fails, on `input` (and
// failbit on `output`) when a read throws, the stream buffer's exception
// passed on where the stream's mask asks for that state. Throws
// std::bad_alloc, with badbit on `output`, if a held run finds no memory.
void convert_stream(const kernels::kernel& k, std::istream& input, std::ostream& output, mode m,
                    areas& a);

// The same over areas of its own, for the tests.
void convert_with(const kernels::kernel& k, std::istream& input, std::ostream& output, mode m);

}  // namespace detail
GENKWX_END_NAMESPACE
