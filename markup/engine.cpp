#include "markup/engine.hpp"

#include <cstring>
#include <exception>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>

#include "markup/in_place_input.hpp"
#include "markup/kernels/long_stop.hpp"
#include "markup/kernels/walk_arithmetic.hpp"
#include "markup/run_source.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail {

engine::engine(const kernels::kernel& k, mode m, markup_sink& out, char* write_area,
               std::size_t block, std::size_t alignment)
    : kernel_(k), w_(out, write_area, block, alignment), strict_(m == mode::strict) {}

void engine::convert(const char* base, std::size_t size) {
    if (!strict_) {
        char* const o = w_.room(room_for(size));
        w_.commit(kernel_.plain(base, base + size, o));
        return;
    }
    kernel_.classify(base, size, maps_);
    const std::size_t p = carried_size_ != 0    ? go_on_carried(base, size)
                          : state_ != state::in_text ? go_on_held(base, size, 0)
                                                     : 0;
    if (p == size) return;
    const std::size_t tail = kernels::held_tail(maps_, p, size);
    if (p < tail) {
        char* const o = w_.room(room_for(tail - p));
        w_.commit(kernel_.strict(maps_, base, p, tail, o));
    }
    if (tail == size) return;
    if (size - tail <= carry_size) {
        std::memcpy(carried_, base + tail, size - tail);
        carried_size_ = size - tail;
        return;
    }
    state_ = state::in_line_break;
    go_on_held(base, size, tail);
}

// Goes on with the carried run at the start of the chunk: writes it with
// its end when the chunk has that soon, or else moves it to the run
// storage. Returns where text goes on.
std::size_t engine::go_on_carried(const char* base, std::size_t size) {
    const bool in_indent = carried_[carried_size_ - 1] == format::blank_bytes.first ||
                           carried_[carried_size_ - 1] == format::tab;
    std::size_t n = 0;
    if (!in_indent) n = kernels::stretch_from(maps_.breaks, maps_.breaks, 0).length;
    n += kernels::stretch_from(maps_.blanks, maps_.blanks, n).length;
    if (n < size && n <= carry_size) {
        write_carried(base, n);
        return n;
    }
    std::size_t breaks = 0;
    while (breaks < carried_size_ && carried_[breaks] != format::blank_bytes.first &&
           carried_[breaks] != format::tab) {
        ++breaks;
    }
    break_run_.append(carried_, breaks);
    indent_run_.append(carried_ + breaks, carried_size_ - breaks);
    carried_size_ = 0;
    state_ = in_indent ? state::in_indent : state::in_line_break;
    return go_on_held(base, size, 0);
}

// Writes the carried run followed by the `n` bytes at `more`, its end.
void engine::write_carried(const char* more, std::size_t n) {
    char* const run = carried_run_;
    char* const spelled = carried_spelled_;
    std::memcpy(run, carried_, carried_size_);
    if (n != 0) std::memcpy(run + carried_size_, more, n);
    const std::size_t size = carried_size_ + n;
    std::size_t breaks = 0, lfs = 0;
    for (; breaks < size && (run[breaks] == format::break_bytes.first ||
                             run[breaks] == format::line_feed); ++breaks) {
        lfs += run[breaks] == format::line_feed;
    }
    for (std::size_t i = breaks; i < size; ++i) spelled[i] = format::spelling_of(run[i]);
    direct_out d{w_.room(room_for(size))};
    format::write_runs(d, span_run{run, breaks, lfs, nullptr},
                       span_run{run + breaks, size - breaks, 0, spelled + breaks}, true);
    w_.commit(d.o);
    carried_size_ = 0;
}

// Adds what of the held runs lies at `p`, the start of the chunk or of a run
// that reaches its end; writes them once a byte arrives that belongs to
// neither. Returns where text goes on.
std::size_t engine::go_on_held(const char* base, std::size_t size, std::size_t p) {
    if (state_ == state::in_line_break) {
        const std::size_t n = kernels::stretch_from(maps_.breaks, maps_.breaks, p).length;
        break_run_.append(base + p, n);
        p += n;
        if (p == size) return size;
        state_ = state::in_indent;
    }
    if (state_ == state::in_indent) {
        const std::size_t n = kernels::stretch_from(maps_.blanks, maps_.blanks, p).length;
        indent_run_.append(base + p, n);
        p += n;
        if (p == size) return size;
        flush_pending_runs(w_, break_run_, indent_run_, strict_);
        state_ = state::in_text;
    }
    return p;
}

void engine::finish() {
    if (carried_size_ != 0) write_carried(nullptr, 0);
    if (!break_run_.empty()) flush_pending_runs(w_, break_run_, indent_run_, strict_);
    state_ = state::in_text;
}

void engine::reset() {
    w_.discard();
    carried_size_ = 0;
    break_run_.clear();
    indent_run_.clear();
    state_ = state::in_text;
}

namespace {

// Sets `bits` on `s` without the ios_base::failure its mask may ask for: the
// caller passes on the exception that caused them, or none.
void set_quietly(std::ios& s, std::ios::iostate bits) {
    try {
        s.setstate(bits);
    } catch (...) {
    }
}

// A failed write, as an output function reports it: badbit, and what the
// stream buffer threw passed on if the mask asks for badbit.
void report_write_failure(std::ostream& output, const std::exception_ptr& thrown) {
    if (thrown && (output.exceptions() & std::ios::badbit) != 0) {
        set_quietly(output, std::ios::badbit);
        std::rethrow_exception(thrown);
    }
    output.setstate(std::ios::badbit);
}

}  // namespace

void convert_stream(const kernels::kernel& k, std::istream& input, std::ostream& output, mode m,
                    areas& a) {
    // The sentries flush what the streams are tied to, and stop a stream
    // that is not good (setting failbit on it). The output sentry only may
    // set failbit, and libc++'s does not: set here, so that every C++
    // library leaves the same state.
    const std::ostream::sentry output_ready(output);
    if (!output_ready) {
        output.setstate(std::ios::failbit);
        return;
    }
    const std::istream::sentry input_ready(input, true);
    if (!input_ready) return;
    std::streambuf& in = *input.rdbuf();
    streambuf_sink sink(*output.rdbuf());
    engine e(k, m, sink, a.write, write_block, write_alignment);
    std::exception_ptr read_error;
    try {
        // A reader at the other end of a pipe learns the mode at once.
        if (e.strict()) {
            e.write_header();
            if (!e.sync()) return report_write_failure(output, e.write_error());
        }
        // A buffer that keeps the slack behind its bytes is read in place;
        // any other is copied from, a chunk at a time.
        in_place_input* const direct = dynamic_cast<in_place_input*>(&in);
        for (;;) {
            const char* chunk = a.read;
            std::size_t count = 0;
            try {
                if (direct != nullptr) {
                    const in_place_input::bytes_view v = direct->available();
                    chunk = v.data;
                    count = v.size < read_size ? v.size : read_size;
                    direct->take(count);
                } else {
                    const std::streamsize n = in.sgetn(a.read, static_cast<std::streamsize>(read_size));
                    count = n > 0 ? static_cast<std::size_t>(n) : 0;
                }
            } catch (...) {
                read_error = std::current_exception();
                break;
            }
            if (count == 0) break;
            e.convert(chunk, count);
            if (!e.ok()) return report_write_failure(output, e.write_error());
        }
        // A failed read is not the end of the text: what was converted goes
        // out, the run held at the break does not.
        if (!read_error) e.finish();
        if (!e.drain()) return report_write_failure(output, e.write_error());
    } catch (...) {
        // The writer's own failure (no memory for a held run), or a stream
        // buffer's passed on above: either way the markup is incomplete.
        set_quietly(output, std::ios::badbit);
        throw;
    }
    if (read_error) {
        // As an input function reports it on `input`, and as copying a
        // stream buffer reports it on `output`: the markup is not all there.
        const bool rethrow = (input.exceptions() & std::ios::badbit) != 0 ||
                             (output.exceptions() & std::ios::failbit) != 0;
        set_quietly(input, std::ios::badbit);
        set_quietly(output, std::ios::failbit);
        if (rethrow) std::rethrow_exception(read_error);
        return;
    }
    input.setstate(std::ios::eofbit);
}

void convert_with(const kernels::kernel& k, std::istream& input, std::ostream& output, mode m) {
    const auto a = std::make_unique<areas>();
    convert_stream(k, input, output, m, *a);
}

}  // namespace detail
GENKWX_END_NAMESPACE
