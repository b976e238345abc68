#include "markup/whitespace_run.hpp"

namespace genkwx {

namespace {

bool is_single(const whitespace_run::segment& s, char byte) {
    return s.unit_size == 1 && s.unit[0] == byte;
}

bool is_crlf(const whitespace_run::segment& s) {
    return s.unit_size == 2;
}

}  // namespace

void whitespace_run::append(char byte, std::uint64_t count) {
    while (count != 0) {
        if (!segments_.empty()) {
            segment& last = segments_.back();
            if (is_single(last, byte)) {
                last.repeats += count;
                return;
            }
            // An LF behind a CR completes a CR LF pair; pairs fold into one
            // segment so that Windows line ends stay compact too.
            if (byte == '\n' && is_single(last, '\r')) {
                if (--last.repeats == 0) segments_.pop_back();
                if (!segments_.empty() && is_crlf(segments_.back())) {
                    ++segments_.back().repeats;
                } else {
                    segments_.push_back(segment{{'\r', '\n'}, 2, 1});
                }
                --count;
                continue;
            }
        }
        segments_.push_back(segment{{byte, 0}, 1, count});
        return;
    }
}

std::uint64_t whitespace_run::count_of(char byte) const {
    std::uint64_t total = 0;
    for (const segment& s : segments_) {
        for (std::uint8_t i = 0; i < s.unit_size; ++i) {
            if (s.unit[i] == byte) total += s.repeats;
        }
    }
    return total;
}

std::uint64_t whitespace_run::size() const {
    std::uint64_t total = 0;
    for (const segment& s : segments_) total += s.repeats * s.unit_size;
    return total;
}

}  // namespace genkwx
