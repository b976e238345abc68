#pragma once

// Where the many-files form puts each input's markup: the input's name as
// given, relative, under the output folder, with ".kwx" added.

#include <cstdint>
#include <string>
#include <vector>

namespace genkwx {

// The output's place below the output folder: the folders to go through
// (made as needed) and the file's own name.
struct output_place {
    std::vector<std::string> folders;
    std::string base_name;
};

enum class place_refusal {
    none,
    parent,   // a ".." name: the output would land outside the output folder
    no_name,  // nothing left to name a file (empty, "/", ".")
};

// The place for input `name`: a root (leading separators; on Windows a
// drive or a UNC server and share) dropped as tar drops it, "." and empty
// names dropped, every other name kept byte for byte.
place_refusal place_of(const std::string& name, output_place& place);

// The separator this system puts between names it joins.
char joining_separator();

// The output's name for a person and for the system's resolution of it:
// `folder` (the output folder as given) joined with `place`.
std::string output_name(const std::string& folder, const output_place& place);

// A 64-bit digest of the place, equal for equal places: what the check for
// two inputs with one output keeps per name.
std::uint64_t place_key(const output_place& place);

}  // namespace genkwx
