#pragma once

// An existing file whose content is replaced by writing into it, so that it
// keeps its identity (links, attributes, owner), kept to the output's rule:
// a run that fails leaves the file, its blocks and its file system's free
// room as they were.

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/owned_file.hpp"
#include "platform/temporary_file.hpp"

namespace genkwx::platform {

// How a failed run gets the file back.
enum class in_place_way {
    undecided,
    // Room for the markup reserved before the first write, where the file
    // system overwrites blocks where they lie and the file shares none:
    // the file cannot run out of room part-way, and the reservation is
    // given back if the run fails before the copy.
    reserve,
    // The old content copied (shared where the file system can) into a
    // temporary in the file's own folder, written back if the copy fails.
    copy_beside,
    // The same, in the system's temporary folder: where the folder takes
    // no new name, and either overwriting takes no new room or that folder
    // is on the file's own file system.
    copy_elsewhere,
};

// Owns the file's descriptor and the copy of its old content where one was
// made. Destroying it gives back what it reserved, removes that copy and
// closes the file.
class file_in_place {
public:
    explicit file_in_place(file_handle opened_for_writing) : file_(opened_for_writing) {}
    file_in_place(file_in_place&& other) noexcept;
    file_in_place& operator=(file_in_place&&) = delete;
    file_in_place(const file_in_place&) = delete;
    file_in_place& operator=(const file_in_place&) = delete;
    ~file_in_place() { undo(); }

    file_handle handle() const { return file_.get(); }

    // The decision that needs nothing of the markup, to be made before the
    // first input byte is read, so that a refusal costs no conversion:
    // whether rewriting this file can keep the promise at all, and how
    // (way()). `folder` is the file's folder, held open.
    //
    // - The file system overwrites blocks where they lie (ext4, XFS, tmpfs,
    //   as the system says) and the file shares none with another: room is
    //   reserved, unless the reservation would leave a mark on the file
    //   that nothing takes off (XFS); there, or should the system refuse a
    //   reservation after all, the old content is copied aside, in its
    //   folder or the system's temporary folder, as either takes no new
    //   room to write back.
    // - Overwriting may take new room (copy-on-write, compression, shared
    //   blocks, a file system of another process, or a build that cannot
    //   tell): writing the old content back after a full disk stopped the
    //   copy needs no more than its copy took only where that copy is on
    //   the same file system. So beside the file, or in the system's
    //   temporary folder where that is on the same file system; elsewhere
    //   refused, with a refusal (refusals.hpp) that says why.
    //
    // Blocks are never unshared to make room: that cannot be undone. Asked
    // again by prepare() where it was not asked before.
    [[nodiscard]] std::error_code check(const directory& folder);
    in_place_way way() const { return way_; }

    // Every step that can fail while the file is as it was, for the markup
    // complete in `source`: check() where not yet done; lock() (waiting for
    // another run's copy, `waiting` called once first); measure() the old
    // and new sizes and the holes a failure must keep; then reserve_room()
    // or copy_aside() as the check decided. `base_name` is the file's name
    // in `folder`, which the copy's name begins with.
    [[nodiscard]] std::error_code prepare(const temporary_file& source, const directory& folder,
                                          const std::string& base_name,
                                          const std::function<void()>& waiting);

    // Copies `source` into the file, which keeps its identity, then cuts the
    // file to its length. Interruptions wait until the copy is done. From
    // the first write on, a failure puts the old content back where it was
    // copied aside, as far as the copy reached and hole for hole; where that
    // fails, or where room was reserved instead, `kept` names the file that
    // holds the old content or the markup, which a process killed outright
    // during the copy leaves too.
    [[nodiscard]] std::error_code copy_from(temporary_file& source, kept_file& kept);

    // Closes the file; removes the copy of its old content. Room reserved
    // for a copy that never began is given back: the blocks past the end
    // and those that filled its holes, to the end of the last block.
    void undo();

    // The steps of prepare(), in its order.
    [[nodiscard]] std::error_code lock(const std::function<void()>& waiting);
    [[nodiscard]] std::error_code measure(const temporary_file& source);
    [[nodiscard]] std::error_code reserve_room();
    [[nodiscard]] std::error_code copy_aside(const directory& folder, const std::string& base_name);

private:
    [[nodiscard]] std::error_code write_back();
    [[nodiscard]] std::error_code room_for_holes(file_handle probe);
    [[nodiscard]] std::error_code room_to_put_back() const;
    void give_back_reservation();

    owned_file file_;
    in_place_way way_ = in_place_way::undecided;
    bool needs_room_ = true;     // overwriting may take new blocks
    std::uint64_t size_ = 0;
    std::uint64_t old_size_ = 0;
    std::uint64_t reached_ = 0;  // how far the copy into it may have reached
    privileges saved_;
    temporary_file old_content_;
    bool copied_aside_ = false;
    file_status old_;            // as it was before this run
    bool reserved_ = false;      // room asked for, the copy not begun
    // The old file's holes that a reservation would fill: offset, length;
    // one that runs to the file's end reaches the end of its last block.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes_;
};

// Per system.

// Whether some of the file's blocks are shared with another file (reflinks,
// snapshots), so that overwriting them takes new room; an error where the
// system cannot tell.
[[nodiscard]] std::error_code shares_blocks(file_handle file, bool& shared);

// The room free to this process on the file's file system, in bytes; an
// error where the system cannot tell.
[[nodiscard]] std::error_code free_room(file_handle file, std::uint64_t& room);

// Whether the file system marks the file as having had room allocated past
// what was written (XFS's prealloc flag, which stays once set); an error
// where it keeps no such mark.
[[nodiscard]] std::error_code is_preallocated(file_handle file, bool& marked);

}  // namespace genkwx::platform
