// The floor under any converter of a file: it reads the input in 128 KiB
// reads and writes as many bytes as the markup has, in 128 KiB writes, and
// does nothing else. bench/run-throughput.sh times it beside the tool, so
// that a ratio to it is the tool's own cost whatever the markup's size (3-byte
// lines write 2.7 times their input, which alone costs more than a copy).
// Built by that script for the machine it runs on.
//
//   io_floor INPUT OUTPUT MARKUP_BYTES
//
// OUTPUT is created or truncated. What it holds is the input over again, as
// the writes need bytes: their content is not the point.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t block = 128 * 1024;

bool write_all(int fd, const char* bytes, std::size_t n) {
    while (n != 0) {
        const ssize_t done = write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: io_floor INPUT OUTPUT MARKUP_BYTES\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long markup = std::strtoull(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0') {
        std::fprintf(stderr, "io_floor: MARKUP_BYTES is not a number: %s\n", argv[3]);
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    if (in < 0) {
        std::perror("io_floor: input");
        return 1;
    }
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        std::perror("io_floor: output");
        return 1;
    }
    // The output's share of each read goes out in whole blocks as soon as it
    // makes one.
    std::vector<char> area(block);
    const off_t input_size = lseek(in, 0, SEEK_END);
    if (input_size < 0 || lseek(in, 0, SEEK_SET) != 0) {
        std::perror("io_floor: input size");
        return 1;
    }
    unsigned long long read_total = 0, written = 0;
    for (;;) {
        const ssize_t n = read(in, area.data(), block);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("io_floor: read");
            return 1;
        }
        if (n == 0) break;
        read_total += static_cast<unsigned long long>(n);
        const unsigned long long due =
            input_size == 0 ? markup
                            : static_cast<unsigned long long>(static_cast<long double>(markup) *
                                                              static_cast<long double>(read_total) /
                                                              static_cast<long double>(input_size));
        while (due - written >= block) {
            if (!write_all(out, area.data(), block)) {
                std::perror("io_floor: write");
                return 1;
            }
            written += block;
        }
    }
    while (written < markup) {
        const std::size_t n = markup - written < block ? static_cast<std::size_t>(markup - written) : block;
        if (!write_all(out, area.data(), n)) {
            std::perror("io_floor: write");
            return 1;
        }
        written += n;
    }
    if (close(out) != 0) {
        std::perror("io_floor: close");
        return 1;
    }
    close(in);
    return 0;
}
