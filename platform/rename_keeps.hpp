#pragma once

// The policy that lets a temporary be renamed over an existing output: only
// where the file that results is what the old one was, to its owner, its
// access and its attributes. Answered per system.

#include "platform/files.hpp"
#include "platform/temporary_file.hpp"

namespace genkwx::platform {

// Whether renaming `temp` (made in the target's folder) over the existing
// target, open as `target_file` with status `status`, keeps what the file
// is: one link; owner, group, permission bits and extended attributes
// (access lists among them), which the temporary is given first as far as
// the process may; no attributes or inode flags that it lacks or has more
// of (Windows: owner, access list, attributes); and a folder that lets the
// rename in.
bool rename_keeps(temporary_file& temp, file_handle target_file, const file_status& status);

// The same, asked again once the content is written, which takes set-id
// bits and capabilities: the temporary is given them again first.
bool rename_still_keeps(temporary_file& temp, file_handle target_file, const file_status& status);

}  // namespace genkwx::platform
