#pragma once

// GenKWX path helpers: Windows-style path operations on narrow byte strings.
// Both the backslash and the forward slash separate names on input; every
// separator these helpers insert is a backslash. No character set is assumed
// and no letter case is folded. Nothing here keeps state between calls or
// throws an error of its own (std::bad_alloc passes through).

#include <cstdint>
#include <string>
#include <vector>

#include <genkwx/version.hpp>

GENKWX_BEGIN_NAMESPACE

// ---- Full path ---------------------------------------------------------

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

// ---- Path text ---------------------------------------------------------
// Pure byte operations: the same result on every platform. A byte counts as a
// separator, colon, dot or digit by its value alone, wherever it stands.

// Turns every '/' of `path` into '\', in place. Always returns 0.
int to_backslashes(std::string& path);

// A copy of `path` with every '\' turned into '/'.
std::string to_forward_slashes(const std::string& path);

// Joins `base` and `relative` with one backslash (none is added after a base
// that ends with either separator) and turns every '/' of the result into
// '\'. An empty `base` gives `relative` unchanged, forward slashes and all.
// A `relative` of two or more bytes that begins with a separator, or whose
// second byte is ':', replaces `base` (its '/' still become '\'). Nothing is
// resolved: ".", ".." and repeated separators stay where they are.
std::string combine_paths(const std::string& base, const std::string& relative);

// The text before the last separator of `path` ("C:\a\b.txt" -> "C:\a",
// "C:\b.txt" -> "C:"); empty when `path` holds no separator.
std::string directory_part(const std::string& path);

// The text after the last '.' of `path`, without the dot; empty when there is
// no dot or it is the last byte. The search crosses separators:
// "C:\my.folder\readme" -> "folder\readme".
std::string extension_of(const std::string& path);

// Reads every byte of `text` as one hexadecimal digit, most significant
// first, keeping the low 32 bits. 0-9, A-F and a-f have their value; any other
// byte (a blank, 'x', '-', a sign) counts as 0 but still takes a position, so
// parse_hex("1g") is 0x10. Unsigned, so that eight digits of 8 or more give a
// large value rather than a negative one: parse_hex("FFFFFFFF") is 0xFFFFFFFF.
std::uint32_t parse_hex(const std::string& text);

// ---- File system -------------------------------------------------------

// Creates the directory `path` (its parent must exist). Returns 0 when it was
// created, -1 when not (it exists already, or it cannot be made).
// POSIX: backslashes are read as separators too.
int make_directory(const std::string& path);

// Creates every directory along `path`, outermost first: after turning '/'
// into '\', it attempts each prefix that ends before a backslash (from index 1
// on, so a leading backslash gives no empty attempt), then the whole path.
// Attempts that fail (existing folders, "C:", a server name) are passed over.
// Always returns 0; check the result with the file system if it matters.
int make_directory_chain(std::string path);

// Deletes the file `path`. Nonzero when it was deleted, 0 when not (also for
// a null pointer). POSIX: backslashes are read as separators too.
int remove_file(const char* path);

// The full file name of the running executable, however long it is (a name
// longer than 260 bytes is fetched whole, never cut short); "." when the
// platform cannot say.
std::string module_file_name();

// The process's current directory, however long it is (a directory longer
// than 260 bytes is fetched again with a buffer of the size the platform
// asks for); the empty string when the platform cannot say, for instance
// when the directory has been removed.
std::string current_directory();

// A well-known folder:
//   0 or 2: the executable's folder, directory_part(module_file_name()),
//           without a trailing separator ("C:" for an executable in C:\);
//           empty when the executable's name is not known.
//   1:      combine_paths(<per-user application-data folder>, "KWXCommon"),
//           so with backslashes throughout; empty when there is no such
//           folder. The sub-folder is neither created nor looked for.
//           Windows: CSIDL_APPDATA. POSIX: $XDG_DATA_HOME when it is
//           absolute, else ~/.local/share; the helpers here read its
//           backslashes, other POSIX calls need to_forward_slashes first.
//   other:  the empty string.
std::string special_folder(int kind);

// ---- Decomposition and relative paths ----------------------------------

struct path_parts {
    char drive = '\0';     // drive letter as written; '\0' when there is none
    bool rooted = false;   // drive prefix, or a leading separator
    bool network = false;  // leading two separators (UNC); implies rooted
    // Names between separators, none empty, "." and ".." as written. For a
    // network path the first two are the server and the share.
    std::vector<std::string> components;
};

// Replaces all of `parts` with the decomposition of `path`. A ':' as the
// second byte makes the first byte the drive (any byte, case kept) and sets
// `rooted`. The names start right after the colon, so the drive-relative form
// "X:name" keeps its first name whole: drive 'X', rooted, components {"name"}
// (the same record as "X:\name"). Always returns 0.
int decompose_path(std::string path, path_parts& parts);

// Appends to `out` the relative path from the folder `from` to `to`: one
// "..\" per folder of `from` to climb, then the names down to `to` joined by
// '\' ("..\..\" for a pure climb, nothing for equal paths). First `from`
// and `to` are replaced by their full_path forms, and keep them whatever the
// result. Names and drive letters compare byte for byte, case included.
// Returns 0 on success; 1, with `out` unchanged, when the drives differ, when
// only one is a network path, when the servers or shares differ or one is
// missing, or when either path has no full path (full_path gave "").
int relative_path(std::string& from, std::string& to, std::string& out);

GENKWX_END_NAMESPACE
