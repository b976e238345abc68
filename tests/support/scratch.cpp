/*
 * Gives tests a temporary folder of their own and small helpers to read, write and list files. The
 * folder lives as long as its scratch_folder object, whose destructor first restores the owner's
 * rights and then removes the tree. Files are handled as raw bytes, so line ends come back
 * unchanged.
 */
#include "tests/support/scratch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace genkwx::testing {

scratch_folder::scratch_folder() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() /
            ("genkwx-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
        // True only when this call made the folder; one that already exists is passed over, and
        // the next attempt has a new counter value.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

scratch_folder::~scratch_folder() {
    std::error_code ec;
    // Tests may leave read-only files and folders behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Done before the iterator moves on, so that a folder closed to its owner can be entered
        // at the next step.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string scratch_folder::operator/(const std::string& name) const {
    // Joined as bytes: a narrow name through fs::path does not come back
    // whole on Windows (libstdc++ reads it in the C locale, writes UTF-8).
    return path_ + static_cast<char>(fs::path::preferred_separator) + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed here because the stream's destructor would swallow a late failure, such as a full
    // disk.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string list_folder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The system lists entries in no fixed order; sorting makes the text comparable.
    std::sort(names.begin(), names.end());
    std::ostringstream joined;
    for (const auto& n : names) joined << n << '\n';
    return joined.str();
}

}  // namespace genkwx::testing
