/*
 * Measures a line-break run and the blanks after it on the chunk's bit maps, 64 bits at a time,
 * then has both written at `o` in one call.
 */
#include "markup/kernels/long_stop.hpp"

#include "markup/bits.hpp"
#include "markup/format.hpp"
#include "markup/output.hpp"
#include "markup/run_source.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

stretch stretch_from(const char* map, const char* counted, std::size_t from) {
    stretch s{0, 0};
    for (;;) {
        const unsigned n = ones_from_start(chunk_maps::window_from(map, from + s.length));
        // The mask drops LFs beyond the stretch: CR LF CR LF adds 4 to the length and 2 here.
        s.counted += popcount(chunk_maps::window_from(counted, from + s.length) & low_bits(n));
        s.length += n;
        // A full window may go on: 70 set bits take 64, then 6. The zero words past the chunk end
        // the loop.
        if (n < 64) return s;
    }
}

long_stop write_long_stop(const chunk_maps& m, const char* base, std::size_t s, char* o) {
    const stretch breaks = stretch_from(m.breaks, m.line_feeds, s);
    const std::size_t indent = s + breaks.length;
    // Only the length is used here, so the map is counted against itself.
    const stretch blanks = stretch_from(m.blanks, m.blanks, indent);
    // Spelled here, as this path is rare; the span's copies read up to its
    // copy step past the spelling.
    char spelled[chunk_maps::max_bytes + span_run::copy_step];
    for (std::size_t i = 0; i < blanks.length; ++i) spelled[i] = format::spelling_of(base[indent + i]);
    direct_out out{o};
    format::write_runs(out, span_run{base + s, breaks.length, breaks.counted, nullptr},
                       span_run{base + indent, blanks.length, 0, spelled}, true);
    return long_stop{out.o, indent + blanks.length};
}

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
