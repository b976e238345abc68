#pragma once

#include <string>

namespace genkwx::testing {

// A fresh folder for one test, removed with everything in it afterwards.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::string& path() const { return path_; }
    // `name` inside the folder.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Names of the entries of `folder`, sorted.
std::string list_folder(const std::string& folder);

}  // namespace genkwx::testing
