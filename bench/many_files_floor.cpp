// The floor under any converter of many files in one process: for each input
// it reads the file in 128 KiB reads and writes as many bytes as its markup
// has into a new file of the same layout under the output folder, making the
// folders as it goes, and does nothing else. bench/run-many-files.sh times it
// beside `genkwx --output-dir`. Built by that script for the machine it runs
// on.
//
//   many_files_floor LIST OUTPUT_FOLDER
//
// LIST holds pairs "NAME\0MARKUP_BYTES\0"; each NAME (relative) is written to
// OUTPUT_FOLDER/NAME.kwx, created or truncated. What an output holds is its
// input over again, as the writes need bytes: their content is not the point.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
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

// The folder of `name` under `root`, made as needed, opened; the last one
// kept, as files come in folders.
int folder_of(int root, const std::string& name, std::string& base) {
    static std::string open_name;
    static int open_fd = -1;
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (open_fd >= 0 && folder == open_name) return open_fd;
    if (open_fd >= 0 && open_fd != root) close(open_fd);
    int at = dup(root);
    std::size_t i = 0;
    while (i < folder.size()) {
        std::size_t end = folder.find('/', i);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(i, end - i);
        if (!part.empty()) {
            if (mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
            const int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
            close(at);
            if (next < 0) return -1;
            at = next;
        }
        i = end + 1;
    }
    open_name = folder;
    open_fd = at;
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: many_files_floor LIST OUTPUT_FOLDER\n");
        return 2;
    }
    std::ifstream list_file(argv[1], std::ios::binary);
    std::string name, bytes;
    mkdir(argv[2], 0777);
    const int root = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (!list_file || root < 0) {
        std::perror("many_files_floor: list or output folder");
        return 1;
    }
    std::vector<char> area(block);
    while (std::getline(list_file, name, '\0') && std::getline(list_file, bytes, '\0')) {
        const unsigned long long markup = std::strtoull(bytes.c_str(), nullptr, 10);
        std::string base;
        const int folder = folder_of(root, name, base);
        const int in = open(name.c_str(), O_RDONLY);
        const int out = folder < 0 ? -1
                                   : openat(folder, (base + ".kwx").c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            std::perror(name.c_str());
            return 1;
        }
        // As io_floor: the output's share of each read goes out as soon as
        // it is read; what is left after the last read, at the end.
        struct stat st {};
        fstat(in, &st);
        const unsigned long long size = static_cast<unsigned long long>(st.st_size);
        unsigned long long read_total = 0, written = 0;
        for (;;) {
            const ssize_t n = read(in, area.data(), block);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::perror("many_files_floor: read");
                return 1;
            }
            if (n == 0) break;
            read_total += static_cast<unsigned long long>(n);
            const unsigned long long due = size == 0 ? markup : markup * read_total / size;
            while (written < due) {
                const std::size_t piece =
                    static_cast<std::size_t>(due - written < block ? due - written : block);
                if (!write_all(out, area.data(), piece)) {
                    std::perror("many_files_floor: write");
                    return 1;
                }
                written += piece;
            }
        }
        while (written < markup) {
            const std::size_t piece =
                static_cast<std::size_t>(markup - written < block ? markup - written : block);
            if (!write_all(out, area.data(), piece)) {
                std::perror("many_files_floor: write");
                return 1;
            }
            written += piece;
        }
        close(in);
        if (close(out) != 0) {
            std::perror("many_files_floor: close");
            return 1;
        }
    }
    return 0;
}
