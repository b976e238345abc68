#include <genkwx/markup.hpp>

#include <cstring>
#include <istream>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "markup/engine.hpp"
#include "markup/kernels/list.hpp"

GENKWX_BEGIN_NAMESPACE

namespace {

// The tool's areas: one read area of 1024 bytes for the whole process
// (which a stream buffer that keeps the slack spares), and the area its
// markup collects in. A process converts one text at a time
// through them; text_converter objects have their own.
detail::areas process_areas;

// Appends what it is given to the string of the call under way, and takes
// nothing between calls.
class string_sink final : public detail::markup_sink {
public:
    std::string* markup = nullptr;

    bool take(const char* bytes, std::size_t n) override {
        if (markup == nullptr) return false;
        markup->append(bytes, n);
        return true;
    }
};

// Points an engine at a caller's string for one call, and away from it again
// however the call ends.
class bound_to {
public:
    bound_to(detail::engine& e, string_sink& sink, std::string& markup) : sink_(sink) {
        sink_.markup = &markup;
        // A clean slate after a failed call; otherwise nothing to redo.
        if (!e.ok()) e.retarget(sink_);
    }
    ~bound_to() { sink_.markup = nullptr; }
    bound_to(const bound_to&) = delete;
    bound_to& operator=(const bound_to&) = delete;

private:
    string_sink& sink_;
};

}  // namespace

void convert_text(std::istream& input, std::ostream& output, bool strict) {
    detail::convert_stream(detail::kernels::selected_kernel(), input, output,
                           strict ? detail::mode::strict : detail::mode::plain, process_areas);
}

// A fed text's markup goes on into the caller's string when the call ends,
// or a block at a time: small blocks, as a string does not care for
// alignment, so that a converter made for a short text costs a small
// allocation. Whole streams (convert()) go through areas of the tool's size,
// made on the first such call.
constexpr std::size_t fed_block = 16 * 1024;
static_assert(detail::room_for(detail::read_size) <= fed_block,
              "a chunk's markup past a block is longer than the block");

struct text_converter::state {
    explicit state(bool strict)
        : m(strict ? detail::mode::strict : detail::mode::plain),
          e(detail::kernels::selected_kernel(), m, sink, write, fed_block, 1) {}

    // One call of the fed text, its markup appended to `markup`. A call
    // that throws takes back what it appended, and leaves the converter
    // failed: what it held may lack bytes, so the next call says so rather
    // than go on as if the text were whole.
    template <class Step>
    void call(std::string& markup, Step step) {
        if (failed) throw std::runtime_error(incomplete);
        const std::size_t before = markup.size();
        try {
            const bound_to bound(e, sink, markup);
            if (!started && e.strict()) e.write_header();
            started = true;
            step();
            // The string's own failure, as it threw it.
            if (!e.drain()) {
                if (e.write_error()) std::rethrow_exception(e.write_error());
                throw std::runtime_error(incomplete);
            }
        } catch (...) {
            markup.resize(before);
            failed = true;
            throw;
        }
    }

    static constexpr const char* incomplete =
        "genkwx::text_converter: an earlier call failed, so the text's markup is incomplete";

    detail::mode m;
    string_sink sink;
    char read[detail::read_size + detail::read_slack] = {};
    char write[fed_block + detail::room_for(detail::read_size)];
    detail::engine e;
    std::unique_ptr<detail::areas> stream_areas;
    bool started = false;
    bool failed = false;
};

text_converter::text_converter(bool strict) : state_(std::make_unique<state>(strict)) {}
text_converter::~text_converter() = default;
text_converter::text_converter(text_converter&&) noexcept = default;
text_converter& text_converter::operator=(text_converter&&) noexcept = default;

void text_converter::convert(std::istream& input, std::ostream& output) {
    state& s = *state_;
    if (!s.stream_areas) {
        try {
            s.stream_areas = std::make_unique<detail::areas>();
        } catch (...) {
            // As a held run that finds no memory reports it.
            try {
                output.setstate(std::ios::badbit);
            } catch (...) {
            }
            throw;
        }
    }
    detail::convert_stream(detail::kernels::selected_kernel(), input, output, s.m,
                           *s.stream_areas);
}

void text_converter::feed(const char* bytes, std::size_t size, std::string& markup) {
    state& s = *state_;
    s.call(markup, [&] {
        while (size != 0) {
            const std::size_t n = size < detail::read_size ? size : detail::read_size;
            // In place while the caller's own bytes cover the slack the walks
            // read behind a chunk; the last chunk copied, to have it.
            const char* chunk = bytes;
            if (size - n < detail::read_slack) {
                std::memcpy(s.read, bytes, n);
                chunk = s.read;
            }
            s.e.convert(chunk, n);
            if (!s.e.ok()) return;
            bytes += n;
            size -= n;
        }
    });
}

void text_converter::finish(std::string& markup) {
    state& s = *state_;
    if (s.failed) {
        // Said once more, and the failed text is over: the next feed()
        // starts a new one.
        s.e.reset();
        s.started = false;
        s.failed = false;
        throw std::runtime_error(state::incomplete);
    }
    s.call(markup, [&] { s.e.finish(); });
    s.started = false;
}

GENKWX_END_NAMESPACE
