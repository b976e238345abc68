#pragma once

#include <string>

#include "platform/tool_services.hpp"

namespace genkwx {

// The output file as the user sees it: either complete or as it was.
//
// A new file is created exclusively, so that nothing that appeared after the
// existence check is truncated, and removed again if the run fails. An
// existing regular file is replaced through a temporary file in its folder
// that takes its place only once every byte is written and closed; a link
// keeps being a link, and the file it leads to is the one replaced. Devices,
// FIFOs and consoles are written in place, as nothing can stand in for them.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() { abandon(); }

    // `replace` allows an existing file to be replaced.
    bool open(const std::string& name, bool replace);

    platform::file_handle handle() const { return file_; }

    // Closes and puts the markup in place; false when any of that failed, in
    // which case nothing of this run is left behind.
    bool commit();

    // Closes and removes whatever this run created.
    void abandon();

private:
    enum class way { none, created, replacing, in_place };

    platform::file_handle file_ = platform::no_file;
    way way_ = way::none;
    std::string name_;  // the name written to: the new file, the temporary, or the device
    std::string target_;  // for `replacing`: the file the temporary replaces
};

}  // namespace genkwx
