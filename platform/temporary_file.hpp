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

class file_in_place;

// A file left for the user by a failed copy into an existing file.
struct kept_file {
    std::string path;          // empty: none
    bool old_content = false;  // the file's old content; else the markup
};

// A file for the markup that nobody sees until it is put in place. Where the
// system allows it is made without a name, so that a process killed outright
// leaves nothing behind; otherwise it gets a unique name beginning with the
// output's, in its folder, removed if a signal ends the process. On POSIX
// every name is taken relative to the folder held open, so that no call sees
// a path longer than the output's.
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

    // For the markup of an existing file `last` in `folder` (empty: the
    // current one): permission bits for its owner alone, without a name
    // where the system allows. Refused in a folder that keeps what is put
    // in it (append-only), from which a temporary could not be removed.
    static std::error_code create(const std::string& folder, const std::string& last,
                                  temporary_file& made);
    // For a new output `last`, with the bits a file created under that name
    // would get: without a name (no_such_thing() where the system or file
    // system has none), or named.
    static std::error_code create_unnamed(const std::string& folder, const std::string& last,
                                          temporary_file& made);
    static std::error_code create_named(const std::string& folder, const std::string& last,
                                        temporary_file& made);

    // Open for reading and writing; no_file once closed.
    file_handle handle() const { return file_; }
    // Where a person finds it: its folder and its name; empty while unnamed.
    std::string path() const;

    // Gives an unnamed temporary a unique name in its folder, registered for
    // removal; done for a named one.
    std::error_code give_name();

    // Closes its file, reporting a write the system deferred; the name stays.
    std::error_code close();

    // Opens a named temporary again, for reading, after it was closed.
    std::error_code reopen_for_reading();

    // Whether renaming this temporary over the existing `target` (open as
    // `target_file`, status `status`) keeps what the file is: one link;
    // owner, group, permission bits and extended attributes (access lists
    // among them), which the temporary is given first as far as the process
    // may; no attributes or inode flags that it lacks or has more of
    // (Windows: owner, access list, attributes); and a folder that lets the
    // rename in. Answered per system.
    bool rename_keeps(const std::string& target, file_handle target_file,
                      const file_status& status);

    // The same, asked again once the content is written, which takes set-id
    // bits and capabilities: the temporary is given them again first.
    bool rename_still_keeps(const std::string& target, const file_status& status);

    // Closes it and makes it appear as the output's name without replacing
    // anything that has that name: complete there, or nothing there.
    std::error_code publish();

    // Closes it and moves it onto the output's name, replacing that file in
    // one step.
    std::error_code replace();

    // Copies it into `target` (prepared), which keeps its identity, then
    // cuts `target` to its length. Interruptions wait until the copy is
    // done. From the first write on, a failure puts the old content back
    // where it was copied aside; where that fails, or where room was
    // reserved instead, `kept` names the file that holds the old content or
    // the markup, which a process killed outright during the copy leaves
    // too.
    std::error_code copy_into(file_in_place& target, kept_file& kept);

    // Leaves it where it is, for good; its path.
    std::string keep();

    // Removes its name, if it has one, and closes it.
    void discard();

private:
    friend class file_in_place;
    std::error_code start(const std::string& folder, const std::string& last);

    file_handle file_ = no_file;
    file_handle folder_file_ = no_file;  // POSIX: the folder, held open
    std::string folder_;                 // as given: empty or ending in a separator
    std::string last_;                   // the output's own name in that folder
    std::string name_;                   // its name in the folder; empty while it has none
    removal_on_interrupt removal_;
};

// An existing file whose content is replaced by writing into it, so that it
// keeps its identity (links, attributes, owner). Owns its descriptor, and
// the copy of its old content where one was made. Destroying it removes that
// copy and closes the file.
class file_in_place {
public:
    explicit file_in_place(file_handle opened_for_writing) : file_(opened_for_writing) {}
    file_in_place(file_in_place&& other) noexcept
        : file_(other.file_),
          size_(other.size_),
          old_size_(other.old_size_),
          touched_(other.touched_),
          saved_(std::move(other.saved_)),
          old_content_(std::move(other.old_content_)),
          copied_aside_(other.copied_aside_) {
        other.file_ = no_file;
        other.copied_aside_ = false;
    }
    file_in_place& operator=(file_in_place&&) = delete;
    file_in_place(const file_in_place&) = delete;
    file_in_place& operator=(const file_in_place&) = delete;
    ~file_in_place() { undo(); }

    file_handle handle() const { return file_; }

    // Every step that can fail while the file is as it was: this run made
    // its only writer among the runs (waiting for another's copy); room for
    // the markup in `source` reserved where the file system keeps it
    // through an overwrite; elsewhere the old content copied into a
    // temporary beside the file (`folder`, `last`), or in the system's
    // temporary folder, and flushed to the disk.
    std::error_code prepare(const temporary_file& source, const std::string& folder,
                            const std::string& last);

    // Closes the file; removes the copy of its old content.
    void undo();

private:
    friend class temporary_file;
    std::error_code write_back(std::vector<char>& buffer);

    file_handle file_;
    std::uint64_t size_ = 0;
    std::uint64_t old_size_ = 0;
    std::uint64_t touched_ = 0;  // how far the copy into it may have reached
    privileges saved_;
    temporary_file old_content_;
    bool copied_aside_ = false;
};

}  // namespace genkwx::platform
