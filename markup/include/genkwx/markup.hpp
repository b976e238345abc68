#pragma once

// GenKWX's converter from text to KWX markup, as a library (genkwx::markup).
//
// The markup: every backslash and closing brace gets a backslash before it,
// every other byte is copied. In strict mode the document opens with the line
// "\format{strict=true}", every run of line breaks (CR and LF) is preceded by
// a marker "\x{...}" with one letter n per LF, and the blanks and tabs right
// after such a run are followed by a marker spelling them (a blank as itself,
// a tab as t). Bytes are bytes: no character set is assumed.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

#include <genkwx/version.hpp>

GENKWX_BEGIN_NAMESPACE

// Converts one text after another, on its own areas: separate converters may
// run at the same time on separate threads; one converter is used by one
// thread at a time.
class text_converter {
public:
    // Its areas are its own, on the heap: about 26 KiB, and about 135 KiB
    // more for whole streams, made on the first convert().
    explicit text_converter(bool strict);
    ~text_converter();
    // A converter moved from may only be assigned to or destroyed.
    text_converter(text_converter&&) noexcept;
    text_converter& operator=(text_converter&&) noexcept;

    // Whole streams: reads `input` to its end and writes the markup onto
    // `output`, the strict header flushed before the first read. Neither
    // stream is opened or closed. Each call is a text of its own. The
    // streams are used as the standard input and output functions use them:
    // nothing happens unless both are good (failbit on the one that is not);
    // the end of the input sets eofbit on it. A failed write sets badbit on
    // `output` and ends the conversion. A read that throws is not the end of
    // the text: it sets badbit on `input` and failbit on `output`, whose
    // markup then stops before the run held at that point. The exception
    // of a stream buffer goes on to the caller where the stream's mask
    // (exceptions()) asks for the state it caused, and a state in the mask
    // throws std::ios_base::failure as usual. Out of memory for a held run
    // sets badbit on `output` and throws std::bad_alloc.
    void convert(std::istream& input, std::ostream& output);

    // Incremental: appends to `markup` the markup of the next `size` bytes of
    // the text, which may be split anywhere. The markup of a line-break run
    // and the indentation after it is held back until a byte arrives that
    // belongs to neither, or until finish().
    //
    // A call that throws (std::bad_alloc) appends nothing, and leaves the
    // text failed: every later feed() throws std::runtime_error, and so does
    // the next finish(), which ends the failed text.
    void feed(const char* bytes, std::size_t size, std::string& markup);
    // Ends the text: appends what was held back (in strict mode, at least
    // the header). The next feed() starts a new text.
    void finish(std::string& markup);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Whole streams, as text_converter::convert does, through the process's one
// read area: one call at a time in a process.
void convert_text(std::istream& input, std::ostream& output, bool strict);

GENKWX_END_NAMESPACE
