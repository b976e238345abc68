#pragma once

#include <memory>
#include <string>

#include "platform/files.hpp"

namespace genkwx {

// The output file, kept to one rule: a run that fails leaves the file system
// as it was (an existing output keeps its old bytes, a new output name does
// not exist, no temporary remains); a run that succeeds leaves the complete
// markup in the output. The one exception: when copying the markup into an
// existing file fails part-way, its old bytes are gone, and the complete
// markup is kept in a temporary file that kept() names.
//
// Each way of putting the markup in place is a class of its own:
// - a new file: written without a name and linked in at the end where the
//   system allows, so that not even a process killed outright leaves
//   anything; otherwise written under a temporary name beside it and moved
//   to its name without replacing anything that appeared meanwhile;
// - an existing regular file (a link's target, for a link): replaced by
//   renaming a temporary beside it over it only where the temporary really
//   got what the file has (one link, owner, group, permissions, no access
//   list or other attribute, the same inode flags; Windows: owner and access
//   list) and the folder lets the rename in; otherwise rewritten in place
//   from a complete temporary (beside it, or in the system's temporary
//   folder), room for the new content secured before the first old byte is
//   overwritten;
// - devices, FIFOs and consoles: written directly.
class output_file {
public:
    output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Whether something has the name `name` already: the one question for
    // both the refusal without --overwrite and the choice of a way. Whether
    // the user may read it does not matter.
    static bool exists(const std::string& name);

    // `replace` allows an existing file to be replaced.
    bool open(const std::string& name, bool replace);

    // Where the markup goes; no_file unless open.
    platform::file_handle handle() const;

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

    class way;

private:
    static std::string shown_as(const std::string& given, const std::string& written);
    bool open_new(const std::string& name);
    bool open_existing(const std::string& name);

    std::unique_ptr<way> way_;
    std::string status_name_;
    std::string kept_;
};

}  // namespace genkwx
