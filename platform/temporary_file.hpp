#pragma once

// The files through which the tool puts its markup in place, as objects that
// own what they hold: descriptors, names, and their registrations to be
// undone if a signal ends the process. Whoever holds one never touches
// signal state; the operations below do what each step needs.

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/interrupts.hpp"
#include "platform/owned_file.hpp"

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
    [[nodiscard]] static std::error_code create(const directory& folder,
                                                const std::string& base_name,
                                                temporary_file& made);
    // For a new output `base_name`, with the bits a file created under that
    // name would get: without a name (no_such_thing() where the system or
    // file system has none), or named.
    [[nodiscard]] static std::error_code create_unnamed(const directory& folder,
                                                        const std::string& base_name,
                                                        temporary_file& made);
    [[nodiscard]] static std::error_code create_named(const directory& folder,
                                                      const std::string& base_name,
                                                      temporary_file& made);

    // Open for reading and writing; no_file once closed.
    file_handle handle() const { return file_.get(); }
    // Where a person finds it: its folder and its name; empty while unnamed.
    std::string path() const;
    // The folder it is in, held open, and the output's name there.
    const directory& folder() const { return folder_; }
    const std::string& base_name() const { return base_name_; }

    // Gives an unnamed temporary a unique name in its folder, registered for
    // removal; done for a named one. A copy made for the purpose is on the
    // disk before this returns.
    [[nodiscard]] std::error_code give_name();

    // Closes its file, reporting a write the system deferred; the name stays.
    [[nodiscard]] std::error_code close();

    // Opens a named temporary again, for reading, after it was closed.
    [[nodiscard]] std::error_code reopen_for_reading();

    // Closes it and makes it appear as the output's name without replacing
    // anything that has that name: complete there, or nothing there. Where
    // that took a second name whose first could not be removed after,
    // left_behind() says which: the output is in place all the same.
    [[nodiscard]] std::error_code publish();

    // Closes it and moves it onto the output's name, replacing that file in
    // one step.
    [[nodiscard]] std::error_code replace();

    // A name of this temporary that publish() could not remove; empty:
    // none.
    const std::string& left_behind() const { return left_behind_; }

    // Leaves it where it is, for good, without an allocation (its path was
    // taken before); closes it.
    void release();

    // Removes its name, if it has one, and closes it; an error when the
    // name stays (take path() first to say which).
    [[nodiscard]] std::error_code remove();
    // The same, where a name left behind is no concern of the caller's.
    void discard() { (void)remove(); }

private:
    // Forgets what it held and holds `folder` for `base_name`.
    [[nodiscard]] std::error_code start(const directory& folder, const std::string& base_name);

    owned_file file_;
    directory folder_;
    std::string base_name_;  // the output's own name in that folder
    std::string name_;       // its name in the folder; empty while it has none
    removal_on_interrupt removal_;
    std::string left_behind_;
};

// Tries names for a temporary beside the output `base_name` until `attempt`
// takes one (`taken`), or answers other than that the name exists.
[[nodiscard]] std::error_code take_unique_name(
    const std::string& base_name,
    const std::function<std::error_code(const std::string&)>& attempt, std::string& taken);

// Per system: a temporary's name from the output's (cut short) and its
// unique part, and the number that tells this process from others.
std::string temporary_name(const std::string& base, const std::string& unique);
unsigned long process_number();

}  // namespace genkwx::platform
