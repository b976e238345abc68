#pragma once

// The files through which the tool puts its markup in place, as objects that
// own what they hold: descriptors, names, and their registrations to be
// undone if a signal ends the process. Whoever holds one never touches
// signal state; the operations below do what each step needs.

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "platform/files.hpp"
#include "platform/interrupts.hpp"

namespace genkwx::platform {

class file_in_place;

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
    // owner, group and permission bits, which the temporary is given first
    // as far as the process may; no attributes, access list or inode flags
    // that the temporary lacks or has more of (Windows: owner, access list,
    // attributes); and a folder that lets the rename in. Answered per system.
    bool rename_keeps(const std::string& target, file_handle target_file,
                      const file_status& status);

    // Closes it and makes it appear as the output's name without replacing
    // anything that has that name: complete there, or nothing there.
    std::error_code publish();

    // Closes it and moves it onto the output's name, replacing that file in
    // one step.
    std::error_code replace();

    // Copies it into `target`, which keeps its identity, then cuts `target`
    // to its length. Interruptions wait until the copy is done. From the
    // first write on, a failure leaves the complete markup here: it is then
    // named and kept, and `kept` gets its path.
    std::error_code copy_into(file_in_place& target, std::string& kept);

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
// keeps its identity (links, attributes, owner). Owns its descriptor and,
// while it has grown, the registration that cuts it back on a signal.
// Destroying it undoes what secure_room() appended.
class file_in_place {
public:
    explicit file_in_place(file_handle opened_for_writing) : file_(opened_for_writing) {}
    file_in_place(file_in_place&& other) noexcept
        : file_(other.file_),
          appended_(other.appended_),
          old_size_(other.old_size_),
          cut_back_(std::move(other.cut_back_)) {
        other.file_ = no_file;
        other.appended_ = false;
    }
    file_in_place& operator=(file_in_place&&) = delete;
    file_in_place(const file_in_place&) = delete;
    file_in_place& operator=(const file_in_place&) = delete;
    ~file_in_place() { undo(); }

    file_handle handle() const { return file_; }

    // Room for the markup in `source`, secured before the first old byte is
    // overwritten: reserved where the system can; elsewhere the part past
    // the old end is written now (which only appends) and flushed, and cut
    // back again if that fails.
    std::error_code secure_room(const temporary_file& source);

    // Back to the old size if anything was appended; closes the file.
    void undo();

private:
    friend class temporary_file;

    file_handle file_;
    bool appended_ = false;
    std::uint64_t old_size_ = 0;
    cut_back_on_interrupt cut_back_;
};

}  // namespace genkwx::platform
