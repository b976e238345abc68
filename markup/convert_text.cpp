#include "markup/convert_text.hpp"

#include <ostream>
#include <streambuf>

#include "markup/output.hpp"
#include "markup/walk.hpp"

namespace genkwx {

namespace detail {
char read_buffer[read_size + read_slack];
char write_area[write_area_size];
}  // namespace detail

void flush_pending_runs(std::ostream& output, whitespace_run& break_run,
                        whitespace_run& indent_run, bool strict) {
    std::streambuf* out = output.rdbuf();
    if (out != nullptr) {
        // Long runs pass through this area in blocks, so a run of any length
        // needs only this fixed room.
        char area[4096];
        block_writer w(*out, area, sizeof area);
        detail::flush_pending_runs(w, break_run, indent_run, strict);
        if (w.drain()) return;
    }
    output.setstate(std::ios::badbit);
    break_run.clear();
    indent_run.clear();
}

void convert_text(std::istream& input, std::ostream& output, bool strict) {
    detail::convert_with(simd::selected_classifier(), input, output,
                         strict ? mode::strict : mode::plain);
}

}  // namespace genkwx
