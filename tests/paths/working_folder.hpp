#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace genkwx::testing {

// Makes `folder` the current directory for the guard's lifetime. Tests that
// resolve relative names need a known directory, and must hand the old one
// back even when the folder they moved into is gone by then.
class working_folder {
public:
    explicit working_folder(const std::string& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~working_folder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace genkwx::testing
