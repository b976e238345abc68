#pragma once

// The output file, kept to one rule: a run that fails leaves the file system
// as it was (an existing output keeps its old bytes, a new output name does
// not exist, no temporary remains); a run that succeeds leaves the complete
// markup in the output. The one exception: when copying the markup into an
// existing file fails part-way and its old content cannot be put back, the
// file that holds it (or the markup, where room was reserved) is kept and
// named.
//
// One object owns all of it: the output's folder held open, the name's last
// component as given (every byte but the separator its own), the temporary,
// the file rewritten in place, its lock and the copy of its old content.
// Every file action goes through the open folder; the name is looked up
// once, and the file found is what the run writes.
//
// Each strategy is a private class of its own:
// - a new file: written without a name and linked in at the end where the
//   system allows, so that not even a process killed outright leaves
//   anything; otherwise written under a temporary name beside it and moved
//   to its name without replacing anything that appeared meanwhile. Either
//   happens before the status line, so that a run that loses the name to
//   another file says so;
// - an existing regular file: replaced by renaming a temporary beside it
//   over it where the temporary really got what the file has (one link,
//   owner, group, permissions with set-id bits, extended attributes, the
//   same inode flags; Windows: owner and access list) and the folder lets
//   the rename in; otherwise rewritten in place from a complete temporary
//   (beside it, or in the system's temporary folder), one run at a time,
//   with room for the new content reserved or the old content copied before
//   the first old byte is overwritten. A symbolic link is opened by its own
//   name, the system following it with its own protections, and its target
//   rewritten in place;
// - devices, FIFOs and consoles: written directly.

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/temporary_file.hpp"

namespace genkwx::platform {

class output_file {
public:
    output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Opens the folder of `name` and looks its last component up, links
    // followed: the one lookup that both the refusal without --overwrite and
    // the choice of a strategy rest on. Whether the user may read it does
    // not matter.
    [[nodiscard]] std::error_code find(const std::string& name);
    // The same for `base_name` (one name, no separator) in a folder already
    // open, which stays the caller's.
    [[nodiscard]] std::error_code find_in(const directory& folder, const std::string& base_name);
    // After find(): whether something has the name, and its status.
    bool exists() const { return exists_; }
    const file_status& status() const { return status_; }

    // Chooses the strategy and opens what it writes into. `replace` allows
    // an existing file to be replaced; file_exists() without it.
    [[nodiscard]] std::error_code open(bool replace);

    // After open(): whether the name was a symbolic link, its target
    // rewritten.
    bool is_link() const { return link_; }

    // Called once where the run is about to wait for another program's
    // lock on the file, so that the wait is not a silent one.
    void when_waiting(std::function<void()> waiting) { waiting_ = std::move(waiting); }

    // Where the markup goes; no_file unless open.
    file_handle handle() const;

    // Every step that can fail before the output changes (a new output is
    // put at its name here). On failure nothing of this run remains;
    // file_exists: another file took the new output's name.
    [[nodiscard]] std::error_code publish();

    // Puts the markup in place. On failure everything is as it was, unless
    // kept() names a file.
    [[nodiscard]] std::error_code commit();

    // A file left for the user by a failed copy into an existing file.
    const kept_file& kept() const { return kept_; }

    // Removes whatever this run created.
    void abandon();

    class strategy;

private:
    std::error_code open_new();
    std::error_code open_existing();

    directory directory_;
    std::string base_name_;
    file_status status_;
    bool exists_ = false;
    bool link_ = false;
    std::unique_ptr<strategy> strategy_;
    kept_file kept_;
    std::function<void()> waiting_;
};

}  // namespace genkwx::platform
