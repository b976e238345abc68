#pragma once

// The input names of the many-files form, read as often as the run needs
// them: from the command line, or NUL-separated from a file (or standard
// input). A list in a regular file is read again for each pass, so memory
// does not grow with it; one that cannot be read twice (a pipe, a terminal)
// is kept in memory as it came, its names separated by NULs, about one byte
// per byte of the list.
//
// A folder named on the command line is walked: its regular files, and
// those of its folders (not of links to folders), each folder's names in
// byte order, leaving out files whose names end in ".kwx" (the markup of
// an earlier run beside its input) and, where patterns are given, files
// whose own name matches none. A folder in a list is not walked (a list made
// by `find` names its files already): the run passes over it.

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"

namespace genkwx {

class name_list {
public:
    name_list() = default;
    name_list(const name_list&) = delete;
    name_list& operator=(const name_list&) = delete;
    ~name_list();

    // The names on the command line.
    void take_arguments(char** first, char** last);
    // The names in file `name` ("-": standard input).
    [[nodiscard]] std::error_code open_file(const std::string& name);

    // Starts a pass from the first name.
    [[nodiscard]] std::error_code start();
    // Patterns (`*` any bytes, `?` one byte) for the files a walk takes.
    void include(const std::string& pattern) { patterns_.push_back(pattern); }

    // The next name; false at the end of the list or when reading it failed
    // (error() says why, and failure() in a whole line).
    bool next(std::string& name);
    const std::error_code& error() const { return error_; }
    std::string failure() const;
    // Whether the names come from a list, whose folders are passed over.
    bool listed() const { return from_file_; }

private:
    struct walked_folder {
        std::string prefix;  // its name as given, a separator at its end
        platform::directory folder;
        std::vector<std::string> names;
        std::size_t at = 0;
    };

    [[nodiscard]] std::error_code fill();
    bool next_given(std::string& name);
    bool next_listed(std::string& name);
    bool next_walked(std::string& name);
    bool enter(const std::string& name, const platform::directory* parent,
               const std::string& base_name);
    bool wanted(const std::string& base_name) const;

    std::vector<std::string> patterns_;
    std::vector<walked_folder> walk_;
    std::string failed_name_;
    // From the command line.
    char** first_ = nullptr;
    char** last_ = nullptr;
    char** at_ = nullptr;
    // From a file.
    bool from_file_ = false;
    platform::file_handle file_ = platform::no_file;
    bool own_file_ = false;
    bool kept_ = false;  // read once into `list_`
    std::string list_;
    std::size_t position_ = 0;
    std::unique_ptr<char[]> area_;
    std::size_t area_used_ = 0;
    std::size_t area_at_ = 0;
    bool ended_ = false;
    std::error_code error_;
};

}  // namespace genkwx
