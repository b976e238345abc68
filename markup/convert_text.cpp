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

// The tool's areas: one read area of 1024 bytes for the whole process, and
// the area its markup collects in. A process converts one text at a time
// through them; text_converter objects have their own.
detail::areas process_areas;

// Appends what it is given to a string.
class string_sink : public std::streambuf {
public:
    explicit string_sink(std::string& s) : s_(s) {}

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        s_.append(bytes, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) s_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }

private:
    std::string& s_;
};

class null_sink : public std::streambuf {};

// Points an engine at a caller's string for one call, and away from it again
// however the call ends.
class bound_to {
public:
    bound_to(detail::engine& e, std::streambuf& idle, std::string& markup)
        : e_(e), idle_(idle), sink_(markup) {
        e_.retarget(sink_);
    }
    ~bound_to() { e_.retarget(idle_); }
    bound_to(const bound_to&) = delete;
    bound_to& operator=(const bound_to&) = delete;

private:
    detail::engine& e_;
    std::streambuf& idle_;
    string_sink sink_;
};

}  // namespace

void convert_text(std::istream& input, std::ostream& output, bool strict) {
    detail::convert_stream(detail::kernels::selected_kernel(), input, output,
                           strict ? detail::mode::strict : detail::mode::plain, process_areas);
}

struct text_converter::state {
    explicit state(bool strict)
        : m(strict ? detail::mode::strict : detail::mode::plain),
          e(detail::kernels::selected_kernel(), m, idle, areas.write) {}

    // One call of the fed text, its markup appended to `markup`. A call
    // that throws takes back what it appended, and leaves the converter
    // failed: what it held may lack bytes, so the next call says so rather
    // than go on as if the text were whole.
    template <class Step>
    void call(std::string& markup, Step step) {
        if (failed) throw std::runtime_error(incomplete);
        const std::size_t before = markup.size();
        try {
            const bound_to bound(e, idle, markup);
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
    null_sink idle;
    detail::areas areas;
    detail::engine e;
    bool started = false;
    bool failed = false;
};

text_converter::text_converter(bool strict) : state_(std::make_unique<state>(strict)) {}
text_converter::~text_converter() = default;
text_converter::text_converter(text_converter&&) noexcept = default;
text_converter& text_converter::operator=(text_converter&&) noexcept = default;

void text_converter::convert(std::istream& input, std::ostream& output) {
    detail::convert_stream(detail::kernels::selected_kernel(), input, output, state_->m,
                           state_->areas);
}

void text_converter::feed(const char* bytes, std::size_t size, std::string& markup) {
    state& s = *state_;
    s.call(markup, [&] {
        while (size != 0) {
            const std::size_t n = size < detail::read_size ? size : detail::read_size;
            // Copied, so that the walks have the slack they read behind the bytes.
            std::memcpy(s.areas.read, bytes, n);
            s.e.convert(s.areas.read, n);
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
