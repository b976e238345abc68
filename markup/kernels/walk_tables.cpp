#include "markup/kernels/walk_tables.hpp"

#include <cstring>

#include "markup/format.hpp"
#include "markup/output.hpp"
#include "markup/run_source.hpp"

GENKWX_BEGIN_NAMESPACE
namespace detail::kernels {

namespace {

// The shuffles that write a lone LF's markup in place of each LF of a group
// of 8 bytes, taken from the format's own emitter so that they cannot say
// otherwise than it does.
lone_line_feeds make_tables() {
    lone_line_feeds t{};
    char runs[64] = {format::line_feed};
    char markup[256];
    direct_out d{markup};
    format::write_runs(d, span_run{runs, 1, 1, nullptr}, span_run{runs + 1, 0, 0, runs + 1}, true);
    const auto size = static_cast<std::size_t>(d.o - markup);
    unsigned char at[lone_line_feeds::max_markup];
    unsigned letters = 0;
    for (std::size_t j = 0; j < size; ++j) {
        const auto byte = static_cast<unsigned char>(markup[j]);
        unsigned a = 0;
        while (a < letters && t.alphabet[a] != byte) ++a;
        if (a == letters) t.alphabet[letters++] = byte;
        at[j] = static_cast<unsigned char>(8 + a);
    }
    for (unsigned group = 0; group < 256; ++group) {
        unsigned char* s = t.shuffle[group];
        std::size_t n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((group >> i & 1) == 0) {
                s[n++] = static_cast<unsigned char>(i);
                continue;
            }
            for (std::size_t j = 0; j < size; ++j) s[n++] = at[j];
        }
        t.size[group] = static_cast<unsigned char>(n);
        while (n < sizeof t.shuffle[group]) s[n++] = 0x80;
    }
    t.markup_size = static_cast<unsigned>(size);
    return t;
}

}  // namespace

const lone_line_feeds& lone_line_feed_tables() {
    static const lone_line_feeds tables = make_tables();
    return tables;
}

}  // namespace detail::kernels
GENKWX_END_NAMESPACE
