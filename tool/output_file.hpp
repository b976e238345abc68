#pragma once

#include <string>

#include "platform/tool_services.hpp"

namespace genkwx {

// The output file, kept to one rule: a run that fails leaves the file system
// as it was (an existing output keeps its old bytes, a new output name does
// not exist, no temporary remains); a run that succeeds leaves the complete
// markup in the output. The one exception: when copying the markup into an
// existing file fails part-way, its old bytes are gone, and the complete
// markup is kept in a temporary file that kept() names.
//
// A new file appears under its name only once it is complete. Where the
// system allows, it is written without a name and linked in at the end, so
// that not even a process killed outright leaves anything; otherwise it is
// created exclusively and removed again if the run fails or is interrupted.
//
// An existing regular file (a link's target, for a link) is replaced by
// renaming a temporary beside it over it only where that keeps what
// rewriting it keeps: one link, owner, group and permissions (Windows: owner
// and access list) the same on the temporary, no extended attributes, and a
// folder that lets the rename in.
// Otherwise the markup goes to a temporary beside it (or in the system's
// temporary folder when its folder takes no new file) and is then copied
// into the file itself, which keeps its identity, links, owner, permissions
// and access lists. Devices, FIFOs and consoles are written in place.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() { abandon(); }

    // `replace` allows an existing file to be replaced.
    bool open(const std::string& name, bool replace);

    platform::file_handle handle() const { return file_; }

    // Every step that can fail before the output changes. False when one
    // did; nothing of this run remains then.
    bool finish();

    // The file written, as the status line names it.
    const std::string& status_name() const { return status_name_; }

    // Puts the markup in place. False when that failed: everything is as it
    // was, unless kept() names a file.
    bool commit();

    // The temporary that holds the complete markup after a failed copy.
    const std::string& kept() const { return kept_; }

    // Removes whatever this run created.
    void abandon();

private:
    enum class way {
        none,
        direct,     // a device, written in place
        created,    // a new file under its own name
        linking,    // a new file without a name until commit
        replacing,  // a temporary to be renamed over the target
        rewriting,  // a temporary to be copied into the target
    };

    bool open_new(const std::string& name);
    bool reserve_room();
    bool copy_into_target();
    void close_all();

    way way_ = way::none;
    platform::file_handle file_ = platform::no_file;         // the markup goes here
    platform::temporary_file temp_;                          // replacing, rewriting, linking
    platform::file_handle target_file_ = platform::no_file;  // rewriting
    std::string name_;    // created, linking: the new file's name
    std::string target_;  // replacing, rewriting: the existing file
    std::string status_name_;
    std::string kept_;
};

}  // namespace genkwx
