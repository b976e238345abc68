// Fuzz target for the markup writer. Each input is converted in both modes
// and checked three ways:
//   - the markup equals what the tests' model of the format, which shares
//     nothing with the writer, makes of the input;
//   - decoding the markup, with every marker checked against the whitespace
//     it describes, gives the input back;
//   - the input read through a stream buffer that hands out short chunks of
//     varying size gives the same markup, so runs and escapes that straddle
//     a read boundary are handled like any other;
//   - every kernel of the list that the processor runs gives the same markup;
//   - the converter fed the input in spans of those sizes gives it too.

#include <genkwx/markup.hpp>

#include "markup/engine.hpp"
#include "markup/kernels/kernel.hpp"
#include "tests/support/format_model.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

using genkwx::testing::format_model;
const std::string& header = genkwx::testing::model_strict_header;

bool is_break(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ---- Decoder ---------------------------------------------------------------

// Undoes the two escapes; false on a bare closing brace, a dangling backslash
// or a backslash before anything else.
bool decode_plain(const std::string& m, std::string& out) {
    for (std::size_t i = 0; i < m.size();) {
        if (m[i] == '}') return false;
        if (m[i] != '\\') {
            out += m[i++];
            continue;
        }
        if (i + 1 == m.size() || (m[i + 1] != '\\' && m[i + 1] != '}')) return false;
        out += m[i + 1];
        i += 2;
    }
    return true;
}

// Checks the header, checks that every line-break run is announced by a marker
// counting its LFs and every indentation run after one is followed by a
// marker spelling it out, drops header and markers, and undoes the escapes.
bool decode_strict(const std::string& m, std::string& out) {
    if (m.compare(0, header.size(), header) != 0) return false;
    bool after_break_marker = false;
    for (std::size_t i = header.size(); i < m.size();) {
        const char c = m[i];
        if (c == '}') return false;
        if (c != '\\') {
            if (is_break(c) && (out.empty() || !is_break(out.back()))) {
                if (!after_break_marker) return false;
                // The run ends at the first other byte; indentation behind it
                // must carry its marker.
                std::size_t k = i;
                while (k < m.size() && is_break(m[k])) ++k;
                std::size_t e = k;
                while (e < m.size() && is_blank(m[e])) ++e;
                if (e != k && m.compare(e, 3, "\\x{") != 0) return false;
            }
            after_break_marker = false;
            out += c;
            ++i;
            continue;
        }
        if (i + 1 == m.size()) return false;
        const char d = m[i + 1];
        if (d == '\\' || d == '}') {
            after_break_marker = false;
            out += d;
            i += 2;
            continue;
        }
        if (d != 'x' || i + 2 == m.size() || m[i + 2] != '{') return false;
        const std::size_t close = m.find('}', i + 3);
        if (close == std::string::npos) return false;
        const std::string body = m.substr(i + 3, close - i - 3);
        i = close + 1;

        if (body.find_first_not_of('n') == std::string::npos) {
            // Line-break marker: stands before a whole run with that many LFs.
            if (after_break_marker || (!out.empty() && is_break(out.back()))) return false;
            std::size_t k = i;
            std::size_t lfs = 0;
            for (; k < m.size() && is_break(m[k]); ++k) lfs += m[k] == '\n';
            if (k == i || lfs != body.size()) return false;
            after_break_marker = true;
            continue;
        }
        if (body.find_first_not_of(" t") != std::string::npos) return false;
        // Indentation marker: follows the whole blank run, which follows a
        // line-break run.
        if (after_break_marker || out.size() < body.size() + 1) return false;
        const std::size_t start = out.size() - body.size();
        for (std::size_t t = 0; t < body.size(); ++t) {
            if (out[start + t] != (body[t] == ' ' ? ' ' : '\t')) return false;
        }
        if (!is_break(out[start - 1])) return false;
        if (i < m.size() && is_blank(m[i])) return false;
    }
    return !after_break_marker;
}

// ---- Chunked input ---------------------------------------------------------

// Hands out at most one chunk per read, the chunk sizes drawn from a generator
// seeded with the input, so every input also gets its own split into reads.
class chunked_buf : public std::streambuf {
public:
    chunked_buf(const std::string& data, std::uint64_t seed)
        : p_(data.data()), end_(data.data() + data.size()), state_(seed) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::size_t take = next_chunk();
        if (take > static_cast<std::size_t>(n)) take = static_cast<std::size_t>(n);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        if (take > left) take = left;
        std::memcpy(s, p_, take);
        p_ += take;
        return static_cast<std::streamsize>(take);
    }
    int_type underflow() override {
        return p_ == end_ ? traits_type::eof() : traits_type::to_int_type(*p_);
    }
    int_type uflow() override {
        return p_ == end_ ? traits_type::eof() : traits_type::to_int_type(*p_++);
    }

private:
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // Never 0, which would read as the end of the input. Mostly small, so
    // that boundaries fall inside runs, sometimes around the writer's own
    // 1024-byte reads.
    std::size_t next_chunk() {
        const std::uint64_t r = next();
        switch (r & 3) {
        case 0: return 1 + static_cast<std::size_t>((r >> 8) % 4);
        case 1: return 1 + static_cast<std::size_t>((r >> 8) % 64);
        case 2: return 1 + static_cast<std::size_t>((r >> 8) % 1024);
        default: return 1000 + static_cast<std::size_t>((r >> 8) % 48);
        }
    }

    const char* p_;
    const char* end_;
    std::uint64_t state_;
};

std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

// ---- Checks ----------------------------------------------------------------

void show(const char* label, const std::string& s) {
    std::fprintf(stderr, "%s (%zu bytes):", label, s.size());
    for (const char c : s) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(const char* what, bool strict, const std::string& input,
                       const std::string& expected, const std::string& got) {
    std::fprintf(stderr, "writer_fuzzer: %s (%s mode)\n", what, strict ? "strict" : "plain");
    show("input", input);
    show("expected", expected);
    show("got", got);
    std::abort();
}

std::string convert(std::streambuf& source, bool strict, const std::string& input) {
    std::istream in(&source);
    std::ostringstream out;
    genkwx::convert_text(in, out, strict);
    if (!out.good()) fail("output stream left failed", strict, input, "", out.str());
    return out.str();
}

void check(const std::string& input, bool strict) {
    std::stringbuf whole(input, std::ios::in);
    const std::string markup = convert(whole, strict, input);

    const std::string expected = format_model(input, strict);
    if (markup != expected) fail("markup differs from the model", strict, input, expected, markup);

    std::string decoded;
    const bool ok = strict ? decode_strict(markup, decoded) : decode_plain(markup, decoded);
    if (!ok) fail("markup does not decode", strict, input, "", markup);
    if (decoded != input) fail("decoded markup differs from the input", strict, input, input, decoded);

    chunked_buf chunks(input, fnv1a(input) ^ (strict ? 1u : 0u));
    const std::string chunked = convert(chunks, strict, input);
    if (chunked != markup) fail("chunked input gives other markup", strict, input, markup, chunked);

    // Areas and converters kept from one input to the next, as a program
    // converting many texts would keep them.
    static char read_area[genkwx::detail::read_size + genkwx::kernels::read_slack];
    static char write_area[genkwx::detail::write_area_size];
    for (const genkwx::kernels::kernel* k : genkwx::kernels::all_kernels()) {
        if (!k->supported()) continue;
        std::istringstream again(input);
        std::ostringstream other;
        genkwx::detail::convert_stream(*k, again, other,
                                       strict ? genkwx::mode::strict : genkwx::mode::plain,
                                       read_area, write_area);
        if (other.str() != markup) fail(k->name, strict, input, markup, other.str());
    }

    static genkwx::text_converter converters[2] = {genkwx::text_converter(false),
                                                   genkwx::text_converter(true)};
    genkwx::text_converter& converter = converters[strict ? 1 : 0];
    std::string fed;
    chunked_buf spans(input, fnv1a(input) ^ (strict ? 3u : 2u));
    char piece[2048];
    for (std::streamsize n; (n = spans.sgetn(piece, sizeof piece)) > 0;) {
        converter.feed(piece, static_cast<std::size_t>(n), fed);
    }
    converter.finish(fed);
    if (fed != markup) fail("fed in spans", strict, input, markup, fed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    check(input, false);
    check(input, true);
    return 0;
}
