#include "markup/convert_text.hpp"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>

#include "markup/find_special.hpp"

namespace genkwx {

namespace {

// One area for the whole process: the conversion runs once per process.
char read_buffer[1024];

constexpr char strict_header[] = "\\format{strict=true}\n";
constexpr char marker_open[] = "\\x{";

enum class state { in_text, in_line_break, in_indent };

bool is_line_break(char c) { return c == '\r' || c == '\n'; }
bool is_indent(char c) { return c == ' ' || c == '\t'; }

bool put(std::streambuf& out, const char* bytes, std::size_t size) {
    const auto n = static_cast<std::streamsize>(size);
    return out.sputn(bytes, n) == n;
}

// Collects a marker and its runs into one write; long runs pass through in
// blocks, so a run of any length needs only this fixed area.
class staging {
public:
    explicit staging(std::streambuf& out) : out_(out) {}

    void put(const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) put(bytes[i]);
    }
    void put(char c) {
        if (used_ == sizeof area_) drain();
        area_[used_++] = c;
    }
    void repeat(const char* unit, std::size_t unit_size, std::uint64_t count) {
        while (count != 0) {
            if (sizeof area_ - used_ < unit_size) drain();
            const std::uint64_t room = (sizeof area_ - used_) / unit_size;
            const std::uint64_t n = count < room ? count : room;
            for (std::uint64_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < unit_size; ++j) area_[used_++] = unit[j];
            }
            count -= n;
        }
    }
    bool finish() {
        drain();
        return ok_;
    }

private:
    void drain() {
        if (ok_ && used_ != 0) ok_ = genkwx::put(out_, area_, used_);
        used_ = 0;
    }

    std::streambuf& out_;
    char area_[4096];
    std::size_t used_ = 0;
    bool ok_ = true;
};

bool write_runs(std::streambuf& out, const whitespace_run& break_run,
                const whitespace_run& indent_run, bool strict) {
    staging s(out);
    if (strict) {
        s.put(marker_open, sizeof marker_open - 1);
        s.repeat("n", 1, break_run.count_of('\n'));
        s.put('}');
    }
    for (const auto& seg : break_run.segments()) s.repeat(seg.unit, seg.unit_size, seg.repeats);
    if (!indent_run.empty()) {
        for (const auto& seg : indent_run.segments()) s.repeat(seg.unit, seg.unit_size, seg.repeats);
        if (strict) {
            s.put(marker_open, sizeof marker_open - 1);
            for (const auto& seg : indent_run.segments()) {
                s.repeat(seg.unit[0] == ' ' ? " " : "t", 1, seg.repeats);
            }
            s.put('}');
        }
    }
    return s.finish();
}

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
    if (out == nullptr || !write_runs(*out, break_run, indent_run, strict)) {
        output.setstate(std::ios::badbit);
    }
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

    whitespace_run break_run;
    whitespace_run indent_run;
    state st = state::in_text;
    bool ok = true;

    if (strict) {
        ok = put(*out, strict_header, sizeof strict_header - 1) && out->pubsync() != -1;
    }

    while (ok) {
        const std::streamsize count = in->sgetn(read_buffer, sizeof read_buffer);
        if (count <= 0) break;
        const char* p = read_buffer;
        const char* const end = read_buffer + count;

        if (!strict) {
            // Line breaks and indentation pass unchanged without strict mode,
            // so the markup is the input with the two escapes and nothing else.
            // Each escape writes its backslash and lets the reserved byte
            // start the next span.
            const char* span = p;
            while (ok && p != end) {
                p = find_reserved(p, end);
                if (p == end) break;
                ok = put(*out, span, static_cast<std::size_t>(p - span)) && put(*out, "\\", 1);
                span = p++;
            }
            if (ok) ok = put(*out, span, static_cast<std::size_t>(end - span));
            continue;
        }

        while (ok && p != end) {
            switch (st) {
            case state::in_text: {
                const char* span = p;
                p = find_special(p, end);
                ok = put(*out, span, static_cast<std::size_t>(p - span));
                if (!ok || p == end) break;
                const char c = *p;
                if (is_line_break(c)) {
                    break_run.clear();
                    indent_run.clear();
                    st = state::in_line_break;
                } else {
                    // Backslash or closing brace: the escaping backslash here,
                    // the byte itself with the next span.
                    ok = put(*out, "\\", 1) && put(*out, p, 1);
                    ++p;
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
                    flush_pending_runs(output, break_run, indent_run, strict);
                    ok = !output.bad();
                    st = state::in_text;
                }
                break;
            case state::in_indent:
                if (is_indent(*p)) {
                    const std::size_t n = same_bytes(p, end, *p);
                    indent_run.append(*p, n);
                    p += n;
                } else {
                    flush_pending_runs(output, break_run, indent_run, strict);
                    ok = !output.bad();
                    st = state::in_text;
                }
                break;
            }
        }
    }

    if (ok && !break_run.empty()) {
        flush_pending_runs(output, break_run, indent_run, strict);
        ok = !output.bad();
    }
    if (!ok) output.setstate(std::ios::badbit);
}

}  // namespace genkwx
