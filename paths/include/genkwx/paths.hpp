#pragma once

// GenKWX path helpers: Windows-style path operations on narrow byte strings.
// Both the backslash and the forward slash separate names on input.

#include <string>

namespace genkwx {

// The absolute form of `path`.
//
// Windows: what GetFullPathNameA makes of it; a result longer than 260 bytes
// is fetched whole with a second call of the size the first one reports.
// POSIX: `path` taken against the current directory and normalised by its
// text alone: "." and ".." resolved (".." stops at the root), runs of
// separators folded, every separator written as '/', a trailing separator
// kept; nothing is looked up on disk and no link is followed. No length limit.
// Both: the empty string when `path` is empty or no absolute form can be had
// (for instance when the current directory has been removed).
std::string full_path(const std::string& path);

}  // namespace genkwx
