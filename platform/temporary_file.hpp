#pragma once

// The files through which the tool puts its markup in place, as objects that
// own what they hold: descriptors, names, and their registrations to be
// undone if a signal ends the process. Whoever holds one never touches
// signal state; the operations below do what each step needs.

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/interrupts.hpp"

namespace genkwx::platform {

// A file left for the user by a failed copy into an existing file.
struct kept_file {
    std::string path;          // empty: none
    bool old_content = false;  // the file's old content; else the markup
    // After a run that succeeded: a temporary whose name could not be
    // removed (a file system made read-only meanwhile).
    std::string left_behind;
};

// A file for the markup that nobody sees until it is put in place. Where the
// system allows it is made without a name, so that a process killed outright
// leaves nothing behind; otherwise it gets a unique name beginning with the
// output's, in its folder, removed if a signal ends the process. It holds
// the folder open itself and takes every name relative to it.
//
// Move-only. Destroying it discards what was neither kept nor published.
class temporary_file {
public:
    temporary_file() = default;
    temporary_file(temporary_file&& other) noexcept;
    temporary_file& operator=(temporary_file&& other) noexcept;
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() { discard(); }

    // For the markup of an existing file `base_name` in `folder`: permission
    // bits for its owner alone, without a name where the system allows.
    // Refused in a folder that keeps what is put in it (append-only), from
    // which a temporary could not be removed.
    static std::error_code create(const directory& folder, const std::string& base_name,
                                  temporary_file& made);
    // For a new output `base_name`, with the bits a file created under that
    // name would get: without a name (no_such_thing() where the system or
    // file system has none), or named.
    static std::error_code create_unnamed(const directory& folder, const std::string& base_name,
                                          temporary_file& made);
    static std::error_code create_named(const directory& folder, const std::string& base_name,
                                        temporary_file& made);

    // Open for reading and writing; no_file once closed.
    file_handle handle() const { return file_; }
    // Where a person finds it: its folder and its name; empty while unnamed.
    std::string path() const;

    // Gives an unnamed temporary a unique name in its folder, registered for
    // removal; done for a named one. A copy made for the purpose is on the
    // disk before this returns.
    std::error_code give_name();

    // Closes its file, reporting a write the system deferred; the name stays.
    std::error_code close();

    // Opens a named temporary again, for reading, after it was closed.
    std::error_code reopen_for_reading();

    // Whether renaming this temporary (made in the target's folder) over
    // the existing target, open as `target_file` with status `status`,
    // keeps what the file is: one link; owner, group, permission bits and
    // extended attributes (access lists among them), which the temporary
    // is given first as far as the process may; no attributes or inode
    // flags that it lacks or has more of (Windows: owner, access list,
    // attributes); and a folder that lets the rename in. Answered per
    // system.
    bool rename_keeps(file_handle target_file, const file_status& status);

    // The same, asked again once the content is written, which takes set-id
    // bits and capabilities: the temporary is given them again first.
    bool rename_still_keeps(file_handle target_file, const file_status& status);

    // Closes it and makes it appear as the output's name without replacing
    // anything that has that name: complete there, or nothing there.
    std::error_code publish();

    // Closes it and moves it onto the output's name, replacing that file in
    // one step.
    std::error_code replace();

    // Leaves it where it is, for good, without an allocation (its path was
    // taken before); closes it.
    void release();

    // Removes its name, if it has one, and closes it; an error when the
    // name stays (take path() first to say which).
    [[nodiscard]] std::error_code remove();
    // The same, where a name left behind is no concern of the caller's.
    void discard() { (void)remove(); }

private:
    std::error_code start(const directory& folder, const std::string& base_name);

    file_handle file_ = no_file;
    directory folder_;
    std::string base_name_;  // the output's own name in that folder
    std::string name_;       // its name in the folder; empty while it has none
    removal_on_interrupt removal_;
};

// An existing file whose content is replaced by writing into it, so that it
// keeps its identity (links, attributes, owner). Owns its descriptor, and
// the copy of its old content where one was made. Destroying it removes that
// copy and closes the file.
class file_in_place {
public:
    explicit file_in_place(file_handle opened_for_writing) : file_(opened_for_writing) {}
    file_in_place(file_in_place&& other) noexcept;
    file_in_place& operator=(file_in_place&&) = delete;
    file_in_place(const file_in_place&) = delete;
    file_in_place& operator=(const file_in_place&) = delete;
    ~file_in_place() { undo(); }

    file_handle handle() const { return file_; }

    // Every step that can fail while the file is as it was: this run made
    // its only writer among the runs (waiting for another's copy); room for
    // the markup in `source` reserved where the file system keeps it
    // through an overwrite; elsewhere the old content copied into a
    // temporary beside the file (in `folder`, named after `base_name`), or
    // in the system's temporary folder, and flushed to the disk.
    // `waiting` is called once before waiting for another program's lock.
    std::error_code prepare(const temporary_file& source, const directory& folder,
                            const std::string& base_name, const std::function<void()>& waiting);

    // Copies `source` into the file, which keeps its identity, then cuts the
    // file to its length. Interruptions wait until the copy is done. From
    // the first write on, a failure puts the old content back where it was
    // copied aside, as far as the copy reached and hole for hole; where that
    // fails, or where room was reserved instead, `kept` names the file that
    // holds the old content or the markup, which a process killed outright
    // during the copy leaves too.
    std::error_code copy_from(temporary_file& source, kept_file& kept);

    // Closes the file; removes the copy of its old content. Room reserved
    // for a copy that never began is given back: the blocks past the end
    // and those that filled its holes.
    void undo();

private:
    std::error_code write_back();
    void give_back_reservation();

    file_handle file_;
    std::uint64_t size_ = 0;
    std::uint64_t old_size_ = 0;
    std::uint64_t reached_ = 0;  // how far the copy into it may have reached
    privileges saved_;
    temporary_file old_content_;
    bool copied_aside_ = false;
    file_status old_;            // as it was before this run
    bool reserved_ = false;      // room asked for, the copy not begun
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes_;  // before that: offset, length
};

}  // namespace genkwx::platform
