#pragma once

#include <cstdint>
#include <vector>

namespace genkwx {

// A run of whitespace bytes held as repeats rather than as the bytes
// themselves, so that a gigabyte of blank lines costs one entry. A unit is
// one byte, or the pair CR LF; memory grows with the number of changes
// inside the run, not with its length.
class whitespace_run {
public:
    struct segment {
        char unit[2];
        std::uint8_t unit_size;  // 1 or 2
        std::uint64_t repeats;
    };

    bool empty() const { return segments_.empty(); }
    void clear() { segments_.clear(); }

    // Appends `count` copies of `byte`.
    void append(char byte, std::uint64_t count = 1);

    // Number of bytes of the run equal to `byte`.
    std::uint64_t count_of(char byte) const;

    // Total length of the run in bytes.
    std::uint64_t size() const;

    const std::vector<segment>& segments() const { return segments_; }

private:
    std::vector<segment> segments_;
};

}  // namespace genkwx
