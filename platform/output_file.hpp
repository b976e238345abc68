#pragma once

// The output file, kept to one rule: a run that fails leaves the file system
// as it was (an existing output keeps its old bytes, a new output name does
// not exist, no temporary remains); a run that succeeds leaves the complete
// markup in the output. The one exception: when copying the markup into an
// existing file fails part-way and its old content cannot be put back, the
// file that holds it (or the markup, where room was reserved) is kept and
// named.
//
// The output's folder is held open once (output_folder); each output name
// in it is a pending_output that owns the rest: the name's last component as
// given (every byte but the separator its own), the temporary, the file
// rewritten in place, its lock and the copy of its old content. Every file
// action goes through the open folder; the name is looked up once, and the
// file found is what the run writes: a name that leads elsewhere when it is
// opened is looked up again.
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
// - devices, FIFOs and consoles: written directly, once what opened is
//   known to be what was found, never truncated.

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/temporary_file.hpp"

namespace genkwx::platform {

// The folder that outputs go to, opened once; every pending output made
// from it shares the hold, and outlives it safely. Copies share the hold.
class output_folder {
public:
    // The folder of `name` opened; `base_name` gets its last component, as
    // given ("." for a name that ends in a separator).
    [[nodiscard]] static std::error_code open_of(const std::string& name, output_folder& made,
                                                 std::string& base_name);
    // `folder` itself: empty or ending in a separator.
    [[nodiscard]] static std::error_code open(const std::string& folder, output_folder& made);
    // A folder already open, taken over.
    static output_folder of(directory&& folder);

    bool is_open() const { return directory_ != nullptr; }
    const std::shared_ptr<const directory>& shared() const { return directory_; }

private:
    std::shared_ptr<const directory> directory_;
};

// One output name in an output folder, its phases the API, in order:
// find, open, (write to) handle, publish, commit, finish. Each object is
// used by one thread at a time; many may be pending in one folder at once.
class pending_output {
public:
    pending_output();
    pending_output(pending_output&&) noexcept;
    pending_output& operator=(pending_output&&) noexcept;
    pending_output(const pending_output&) = delete;
    pending_output& operator=(const pending_output&) = delete;
    ~pending_output();

    // Looks `base_name` up in `folder`, links followed: the one lookup that
    // both the refusal without --overwrite and the choice of a strategy rest
    // on. Whether the user may read it does not matter. A name too long for
    // the folder is refused here, before any input is read.
    [[nodiscard]] std::error_code find(const output_folder& folder, const std::string& base_name);
    // As find() where the caller looked already and found nothing: no
    // lookup here, and open(false) makes the new file without looking
    // either, the name taken only where nothing has it (publish() fails
    // with file_exists otherwise). open(true) looks as after find().
    void expect_new(const output_folder& folder, const std::string& base_name);
    // After find(): whether something has the name, and its status.
    bool exists() const { return exists_; }
    const file_status& status() const { return status_; }

    // Chooses the strategy and opens what it writes into. `replace` allows
    // an existing file to be replaced; file_exists() without it. Opens only
    // what find() found: where the name led elsewhere meanwhile, fails and
    // replaced() tells so, and the caller looks again with find().
    [[nodiscard]] std::error_code open(bool replace);
    bool replaced() const { return replaced_; }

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
    // file_exists: another file took the new output's name, where open()
    // had no leave to replace (with it, that file is replaced instead, as
    // one that find() found would have been).
    [[nodiscard]] std::error_code publish();

    // Puts the markup in place. On failure everything is as it was, unless
    // kept() names a file. On success what would undo it is kept until
    // finish() or abandon().
    [[nodiscard]] std::error_code commit();

    // Drops what would undo the commit: the markup stays. A name that
    // could not be removed is told in kept().left_behind.
    void finish();

    // Removes whatever this run created. After commit(), takes a new
    // output's name back, and puts a file replaced by a rename back at its
    // name (its old file was kept under a second name beside it, where the
    // file system gives files second names), each only while the name
    // still leads to the markup. A file rewritten in place, a device or a
    // pipe has no way back.
    void abandon();

    // A file left for the user by a failed copy into an existing file.
    const kept_file& kept() const { return kept_; }

    class strategy;

private:
    [[nodiscard]] std::error_code open_new(bool look);
    [[nodiscard]] std::error_code open_existing();
    [[nodiscard]] std::error_code open_direct();
    // Forgets any earlier output and takes this name; `looked`: find() looks it up.
    void start(const output_folder& folder, const std::string& base_name, bool looked);
    [[nodiscard]] std::error_code look();
    [[nodiscard]] std::error_code take_over_name();

    std::shared_ptr<const directory> folder_;
    std::string base_name_;
    file_status status_;
    bool exists_ = false;
    bool link_ = false;
    bool replaced_ = false;
    bool looked_ = false;
    bool replace_ = false;
    std::unique_ptr<strategy> strategy_;
    kept_file kept_;
    std::function<void()> waiting_;
};

// The one-output case: a name's folder opened and its pending output, as a
// run with one output file uses them. commit() also finishes.
class output_file {
public:
    [[nodiscard]] std::error_code find(const std::string& name);
    bool exists() const { return pending_.exists(); }
    const file_status& status() const { return pending_.status(); }
    [[nodiscard]] std::error_code open(bool replace) { return pending_.open(replace); }
    bool replaced() const { return pending_.replaced(); }
    bool is_link() const { return pending_.is_link(); }
    void when_waiting(std::function<void()> waiting) { pending_.when_waiting(std::move(waiting)); }
    file_handle handle() const { return pending_.handle(); }
    [[nodiscard]] std::error_code publish() { return pending_.publish(); }
    [[nodiscard]] std::error_code commit();
    const kept_file& kept() const { return pending_.kept(); }
    void abandon() { pending_.abandon(); }

private:
    output_folder folder_;
    pending_output pending_;
};

}  // namespace genkwx::platform
