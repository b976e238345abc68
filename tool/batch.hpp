#pragma once

// The many-files form: every input converted into its own file under an
// output folder, on several threads, each file with the single-file promise
// (its output complete, or as it was).

#include <string>

#include "tool/name_list.hpp"

namespace genkwx {

struct batch_options {
    bool strict = false;
    bool overwrite = false;
    bool quiet = false;
    unsigned jobs = 0;  // 0: the processors available
    std::string output_folder;
};

// How often an output's name is looked up when it keeps leading elsewhere
// by the time it is opened: enough for concurrent runs to settle. Both
// forms use it.
constexpr int output_lookups = 4;

// Converts every name of `names`; returns the exit status: 0 when every
// file was converted.
int run_batch(const batch_options& options, name_list& names);

// The processors this process may run on.
unsigned available_processors();

}  // namespace genkwx
