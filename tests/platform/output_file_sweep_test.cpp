// Every call failing in turn over names that only a careless reading of
// them would take apart, each with a decoy file where a separator reading
// would land, and over a sparse old file larger than a copy's buffer: the
// output's own name is the only one the run may touch.

#include <string>
#include <vector>

#include "tests/platform/output_file_fixture.hpp"

namespace genkwx::testing {
namespace {

// A backslash or a newline is part of a POSIX name; on Windows the first is
// a separator and the second no name at all.
#ifndef _WIN32

std::vector<situation> awkward_situations() {
    struct awkward {
        const char* what;
        std::string output;
        std::string decoy;
    };
    const std::vector<awkward> names = {
        {"backslash", "a\\b.kwx", "a/b.kwx"},
        {"backslash up", "sub/..\\x.kwx", "x.kwx"},
        {"leading dash", "-x.kwx", "x.kwx"},
        {"newline", "one\ntwo.kwx", "two.kwx"},
        {"near the length limit", std::string(250, 'n') + ".kwx", "n.kwx"},
    };
    std::vector<situation> situations;
    for (const auto& n : names) {
        const std::string what = n.what;
        situations.push_back({what + ", new", n.output, "", false, n.decoy});
        situations.push_back({what + ", replaced", n.output, "old content", false, n.decoy});
        situations.push_back(
            {what + ", rewritten in place", n.output, std::string(150 * 1024, 'o'), true, n.decoy});
    }
    // Data, then a hole to well past a copy's buffer and the markup's end.
    situations.push_back({"sparse, replaced", "sparse.kwx", "head", false, "", 1024 * 1024});
    situations.push_back(
        {"sparse, rewritten in place", "sparse.kwx", "head", true, "", 1024 * 1024});
    return situations;
}

const std::vector<situation> situations = awkward_situations();

INSTANTIATE_TEST_SUITE_P(Extras, OutputFile, ::testing::Values(false, true), extras_choice_name);

TEST_P(OutputFile, AwkwardNamesWithoutFaults) {
    for (const auto& s : situations) {
        SCOPED_TRACE(s.name);
        run_once(s);
    }
}

// A run whose status line fails takes back what it published, and only
// that. (A failing look at the name before the removal leaves the output:
// what cannot be seen to be this run's file is not removed.)
TEST_P(OutputFile, AwkwardNamesWithdrawn) {
    withdrawn = true;
    for (const auto& s : situations) {
        SCOPED_TRACE(s.name);
        run_once(s);
    }
    each_call_failing(situations, kind::write_side, fault::full_disk);
    each_call_failing(situations, kind::rename, fault::refused);
}

TEST_P(OutputFile, AwkwardNamesWithAnyCallFailing) {
    each_call_failing(situations, kind::any, fault::io_error);
}

TEST_P(OutputFile, AwkwardNamesWithAFullDisk) {
    each_call_failing(situations, kind::write_side, fault::full_disk);
}

TEST_P(OutputFile, AwkwardNamesWithRenameOrLinkRefused) {
    each_call_failing(situations, kind::rename, fault::refused);
}

#endif

}  // namespace
}  // namespace genkwx::testing
