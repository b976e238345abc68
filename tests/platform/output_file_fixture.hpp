#pragma once

// The output file driven in this process, its system calls failing one at a
// time through the backend's seam: whatever fails, the file system is as it
// was, or the output holds the complete markup, or (a copy into the file
// failing part-way, the old content not put back) the kept file holds the
// old content, or the markup where room was reserved.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output_file.hpp"
#include "tests/platform/fault_seam.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {

namespace fs = std::filesystem;

// The whole of a run's use of the output file; `kept` gets the file left
// for the user by a failed copy. `withdrawn`: the status line fails after
// the output was published, and the run takes it back.
inline std::error_code write_output(const std::string& name, bool replace,
                                    const std::string& markup, platform::kept_file& kept,
                                    bool withdrawn = false) {
    platform::output_file file;
    if (const std::error_code error = file.find(name)) return error;
    if (const std::error_code error = file.open(replace)) return error;
    if (const std::error_code error = platform::write_all(file.handle(), markup.data(),
                                                          markup.size())) {
        file.abandon();
        return error;
    }
    if (const std::error_code error = file.publish()) return error;
    if (withdrawn) {
        file.abandon();
        return std::make_error_code(std::errc::broken_pipe);
    }
    if (const std::error_code error = file.commit()) {
        kept = file.kept();
        return error;
    }
    return {};
}

// The file's identity, the same for as long as it is the same file.
inline std::uint64_t identity_of(const std::string& path) {
    platform::file_status status;
    return platform::status_of(path, status) ? 0 : status.identity;
}

// Every entry under `root` with its content's size and hash, so that a
// file touched anywhere (a separator read into a name) shows.
inline std::string tree_of(const std::string& root) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string line = fs::relative(entry.path(), root).string();
        if (entry.is_regular_file() && !entry.is_symlink()) {
            const std::string content = read_file(entry.path().string());
            line += " = " + std::to_string(content.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>()(content));
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const auto& line : lines) listing += line + "\n";
    return listing;
}

// Larger than a copy's buffer, so that a copy takes several writes, and
// longer than every old content, so that rewriting appends.
inline const std::string& markup_text() {
    static const std::string text = [] {
        std::string s;
        while (s.size() < 300 * 1024) s += "markup line \\} with escapes\\\\\n";
        return s;
    }();
    return text;
}

struct situation {
    std::string name;
    std::string output;  // in the scratch folder; its folders are made
    std::string old;     // its content before; empty: a new output
    bool hard_linked;    // a second link, so that it is rewritten in place
    std::string decoy;   // in the scratch folder: where a separator reading would land
    std::uint64_t sparse_size = 0;  // the old content at the start of a file this long
};

class OutputFileFaults : public ::testing::Test {
protected:
    scratch_folder folder;
    seam calls_;
    unsigned refused = 0;  // the extras refused in each run
    bool withdrawn = false;  // the status line fails in each run

    void set_up_situation(const situation& s, const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        if (!s.decoy.empty()) {
            fs::create_directories(fs::path(folder / s.decoy).parent_path());
            write_file(folder / s.decoy, "decoy");
        }
        if (s.old.empty()) return;
        write_file(path, s.old);
        if (s.sparse_size != 0) fs::resize_file(path, s.sparse_size);
        if (s.hard_linked) fs::create_hard_link(path, folder / "twin");
    }

    // Runs the situation once under the current plan and checks the rule.
    // True when the planned fault happened.
    bool run_once(const situation& s) {
        const std::string path = folder / s.output;
        set_up_situation(s, path);
        const std::string old = s.old.empty() ? "" : read_file(path);
        const std::uint64_t before_identity = identity_of(path);
        const std::string before = tree_of(folder.path());
        plan.seen = 0;
        plan.hit = false;
        plan.refused = refused;
        platform::kept_file kept;
        const bool done = !write_output(path, !s.old.empty(), markup_text(), kept, withdrawn);
        const bool hit = plan.hit;
        plan.fail_at = -1;
        plan.refused = 0;

        if (done) {
            EXPECT_TRUE(read_file(path) == markup_text());
            if (s.old.empty()) {
                fs::remove(path);
            } else {
                write_file(path, old);
                if (s.hard_linked) {
                    EXPECT_EQ(identity_of(path), before_identity);
                }
            }
            EXPECT_EQ(tree_of(folder.path()), before);
        } else {
            if (!kept.path.empty()) {
                EXPECT_TRUE(s.hard_linked || (!s.old.empty() && !build_sees_attributes()))
                    << "only a copy into the file keeps a temporary";
                EXPECT_TRUE(read_file(kept.path) == (kept.old_content ? old : markup_text()));
                fs::remove(kept.path);
                write_file(path, old);
            }
            EXPECT_EQ(tree_of(folder.path()), before);
            if (s.hard_linked) {
                EXPECT_EQ(identity_of(path), before_identity);
            }
        }
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
        return hit;
    }

    // Fails the counted calls one by one, until a run needs no more of them.
    void each_call_failing(const std::vector<situation>& situations, kind counted, fault error) {
        for (const auto& s : situations) {
            SCOPED_TRACE(s.name);
            for (int at = 0; at < 10000; ++at) {
                SCOPED_TRACE("call " + std::to_string(at));
                plan.counted = counted;
                plan.error = error;
                plan.fail_at = at;
                if (!run_once(s)) break;
            }
        }
    }
};

// Each test with the extras as this system has them, and with all refused.
class OutputFile : public OutputFileFaults, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (GetParam() && extras.empty()) GTEST_SKIP() << "this system has no extras to refuse";
        refused = GetParam() ? all_extras : 0;
    }
};

inline std::string extras_choice_name(const ::testing::TestParamInfo<bool>& choice) {
    return choice.param ? "refused" : "as_available";
}

}  // namespace genkwx::testing
