#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/scratch.hpp"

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

// For the guard's lifetime the current directory is a folder that has been
// removed, so that the process has no current directory to ask for.
class removed_working_folder {
public:
    removed_working_folder() : gone_(created(scratch_ / "gone")), here_(gone_) {
        std::filesystem::remove(gone_);
    }

private:
    static std::string created(const std::string& folder) {
        std::filesystem::create_directory(folder);
        return folder;
    }

    scratch_folder scratch_;
    std::string gone_;
    working_folder here_;
};

}  // namespace genkwx::testing
