#include "markup/convert_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "markup/plain_text.hpp"
#include "markup/strict_text.hpp"

namespace genkwx {

namespace {

// One area for the whole process: the conversion runs once per process.
char read_buffer[1024];

constexpr char strict_header[] = "\\format{strict=true}\n";
constexpr char marker_open[] = "\\x{";

enum class state { in_text, in_line_break, in_indent };

using detail::is_indent;
using detail::is_line_break;

// Collects markup in an area of its own and hands it to the stream buffer a
// block at a time. Strict markup comes in many short pieces (a span, a
// marker, a run, per line); one virtual call per block instead of several
// per line is most of what makes strict mode keep up with plain mode. After
// a failed write every further byte is dropped and `ok` stays false.
class block_writer {
public:
    block_writer(std::streambuf& out, char* area, std::size_t size)
        : out_(out), area_(area), size_(size) {}
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;

    bool ok() const { return ok_; }

    // At least `n` bytes of room (n no more than the area) to be filled
    // directly and handed back with `commit`.
    char* reserve(std::size_t n) {
        if (size_ - used_ < n) drain();
        return area_ + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - area_); }

    void put(const char* bytes, std::size_t n) {
        if (n > size_ - used_) {
            drain();
            if (n >= size_) {
                // Too big to gain from the area: straight through.
                if (ok_) ok_ = sputn_all(bytes, n);
                return;
            }
        }
        std::memcpy(area_ + used_, bytes, n);
        used_ += n;
    }
    void put(char c) {
        if (used_ == size_) drain();
        area_[used_++] = c;
    }
    void repeat(const char* unit, std::size_t unit_size, std::uint64_t count) {
        while (count != 0) {
            if (size_ - used_ < unit_size) drain();
            const std::uint64_t room = (size_ - used_) / unit_size;
            const std::size_t n = static_cast<std::size_t>(count < room ? count : room);
            if (unit_size == 1) {
                std::memset(area_ + used_, unit[0], n);
                used_ += n;
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    for (std::size_t j = 0; j < unit_size; ++j) area_[used_++] = unit[j];
                }
            }
            count -= n;
        }
    }
    bool drain() {
        if (ok_ && used_ != 0) ok_ = sputn_all(area_, used_);
        used_ = 0;
        return ok_;
    }

private:
    bool sputn_all(const char* bytes, std::size_t size) {
        const auto n = static_cast<std::streamsize>(size);
        return out_.sputn(bytes, n) == n;
    }

    std::streambuf& out_;
    char* const area_;
    const std::size_t size_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// The writer's output area; like `read_buffer`, one for the whole process.
// Its blocks are large enough for a file buffer to pass them straight on.
char write_area[128 * 1024];

// Writes the held runs with their markers and empties them.
void write_runs(block_writer& w, whitespace_run& break_run, whitespace_run& indent_run,
                bool strict) {
    if (strict) {
        w.put(marker_open, sizeof marker_open - 1);
        w.repeat("n", 1, break_run.count_of('\n'));
        w.put('}');
    }
    for (const auto& seg : break_run.segments()) w.repeat(seg.unit, seg.unit_size, seg.repeats);
    if (!indent_run.empty()) {
        for (const auto& seg : indent_run.segments()) w.repeat(seg.unit, seg.unit_size, seg.repeats);
        if (strict) {
            w.put(marker_open, sizeof marker_open - 1);
            for (const auto& seg : indent_run.segments()) {
                w.repeat(seg.unit[0] == ' ' ? " " : "t", 1, seg.repeats);
            }
            w.put('}');
        }
    }
    break_run.clear();
    indent_run.clear();
}

static_assert(strict_text::room_for(sizeof read_buffer) <= sizeof write_area &&
                  plain_text::room_for(sizeof read_buffer) <= sizeof write_area,
              "write area too small for one chunk's markup");

// Counts the bytes equal to `c` from `p` on, up to `end`.
std::size_t same_bytes(const char* p, const char* end, char c) {
    const char* q = p;
    while (q != end && *q == c) ++q;
    return static_cast<std::size_t>(q - p);
}

}  // namespace

void flush_pending_runs(std::ostream& output, whitespace_run& break_run,
                        whitespace_run& indent_run, bool strict) {
    std::streambuf* out = output.rdbuf();
    if (out != nullptr) {
        // Long runs pass through this area in blocks, so a run of any length
        // needs only this fixed room.
        char area[4096];
        block_writer w(*out, area, sizeof area);
        write_runs(w, break_run, indent_run, strict);
        if (w.drain()) return;
    }
    output.setstate(std::ios::badbit);
    break_run.clear();
    indent_run.clear();
}

void convert_text(std::istream& input, std::ostream& output, bool strict) {
    std::streambuf* in = input.rdbuf();
    std::streambuf* out = output.rdbuf();
    if (in == nullptr || out == nullptr) {
        output.setstate(std::ios::badbit);
        return;
    }

    block_writer w(*out, write_area, sizeof write_area);
    whitespace_run break_run;
    whitespace_run indent_run;
    state st = state::in_text;

    if (strict) {
        w.put(strict_header, sizeof strict_header - 1);
        if (w.drain() && out->pubsync() == -1) {
            output.setstate(std::ios::badbit);
            return;
        }
    }

    while (w.ok()) {
        const std::streamsize count = in->sgetn(read_buffer, sizeof read_buffer);
        if (count <= 0) break;
        const char* p = read_buffer;
        const char* const end = read_buffer + count;

        if (!strict) {
            // Line breaks and indentation pass unchanged without strict mode,
            // so the markup is the input with the two escapes and nothing else.
            char* o = w.reserve(plain_text::room_for(static_cast<std::size_t>(count)));
            plain_text::write(p, end, read_buffer + sizeof read_buffer, o);
            w.commit(o);
            continue;
        }

        while (p != end) {
            switch (st) {
            case state::in_text: {
                char* o = w.reserve(strict_text::room_for(static_cast<std::size_t>(end - p)));
                p = strict_text::write(p, end, read_buffer + sizeof read_buffer, o);
                w.commit(o);
                if (p != end) {
                    // A run that may go on in the next chunk: collect it.
                    break_run.clear();
                    indent_run.clear();
                    st = state::in_line_break;
                }
                break;
            }
            case state::in_line_break:
                if (is_line_break(*p)) {
                    const std::size_t n = same_bytes(p, end, *p);
                    break_run.append(*p, n);
                    p += n;
                } else if (is_indent(*p)) {
                    st = state::in_indent;
                } else {
                    write_runs(w, break_run, indent_run, strict);
                    st = state::in_text;
                }
                break;
            case state::in_indent:
                if (is_indent(*p)) {
                    const std::size_t n = same_bytes(p, end, *p);
                    indent_run.append(*p, n);
                    p += n;
                } else {
                    write_runs(w, break_run, indent_run, strict);
                    st = state::in_text;
                }
                break;
            }
        }
    }

    if (!break_run.empty()) write_runs(w, break_run, indent_run, strict);
    if (!w.drain()) output.setstate(std::ios::badbit);
}

}  // namespace genkwx
