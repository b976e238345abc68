#pragma once

// What the path library takes from the operating system. posix/ and windows/
// each implement all of it; the library above it has no platform conditionals.
//
// One result convention: an action returns true when it was done; a query
// returns its text, or the empty string when the platform cannot say.
// Names are passed to the system exactly as given, except where
// `native_name` is applied first.

#include <string>

namespace genkwx::platform {

// The library's reading of `name` as the system's own: both separators count
// (POSIX turns '\' into '/'; Windows reads both already).
std::string native_name(const std::string& name);

// Absolute form of `path` (Windows: GetFullPathNameA; POSIX: lexical
// normalisation against the current directory).
std::string full_path(const std::string& path);

// Creates one directory whose parent exists.
bool make_directory(const std::string& name);

// Deletes the file of exactly this name.
bool delete_file(const std::string& name);

// Full name of the running executable.
std::string module_file_name();

// The process's current directory.
std::string current_directory();

// The per-user application-data folder.
std::string user_data_folder();

}  // namespace genkwx::platform
