// The output file's ways, driven in this process with the backend's system
// calls failing one at a time: whatever fails, the file system is as it
// was, or the output holds the complete markup, or (a copy into the file
// failing part-way) the message's kept temporary does.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"
#include "tests/tool/fault_seam.hpp"
#include "tool/output_file.hpp"

#ifndef _WIN32
#include "platform/posix/system_calls.hpp"
#endif

namespace genkwx::testing {
namespace {

namespace fs = std::filesystem;

// The whole of a run's use of the output file; `kept` gets the name of a
// temporary that holds the markup after a failed copy.
bool write_output(const std::string& name, bool replace, const std::string& markup,
                  std::string& kept) {
    output_file file;
    if (!file.open(name, replace)) return false;
    if (platform::write_all(file.handle(), markup.data(), markup.size())) {
        file.abandon();
        return false;
    }
    if (!file.finish()) return false;
    if (!file.commit()) {
        kept = file.kept();
        return false;
    }
    return true;
}

// The file's identity, the same for as long as it is the same file.
std::uint64_t identity_of(const std::string& path) {
    platform::file_status status;
    return platform::status_of(path, status) ? 0 : status.identity;
}

struct situation {
    const char* name;
    std::string output;  // in the scratch folder
    std::string old;     // its content before; empty: a new output
    bool hard_linked;    // a second link, so that it is rewritten in place
};

// Larger than a copy's buffer, so that a copy takes several writes, and
// longer than every old content, so that rewriting appends.
const std::string markup = [] {
    std::string s;
    while (s.size() < 300 * 1024) s += "markup line \\} with escapes\\\\\n";
    return s;
}();

const std::vector<situation> situations = {
    {"new output", "new.kwx", "", false},
    {"replaced by rename", "old.kwx", "old content", false},
    {"rewritten in place", "linked.kwx", std::string(200 * 1024, 'o'), true},
};

class OutputFileFaults : public ::testing::Test {
protected:
    scratch_folder folder;
    seam calls_;
    unsigned refused = 0;  // the extras refused in each run

    // Runs the situation once under the current plan and checks the rule.
    // True when the planned fault happened.
    bool run_once(const situation& s) {
        const std::string path = folder / s.output;
        if (!s.old.empty()) {
            write_file(path, s.old);
            if (s.hard_linked) fs::create_hard_link(path, folder / "twin");
        }
        const std::uint64_t before_identity = identity_of(path);
        const std::string before = list_folder(folder.path());
        plan.seen = 0;
        plan.hit = false;
        plan.refused = refused;
        std::string kept;
        const bool done = write_output(path, !s.old.empty(), markup, kept);
        const bool hit = plan.hit;
        plan.fail_at = -1;
        plan.refused = 0;

        if (done) {
            EXPECT_TRUE(read_file(path) == markup);
            EXPECT_EQ(list_folder(folder.path()), s.old.empty() ? before + s.output + "\n" : before);
        } else if (!kept.empty()) {
            EXPECT_TRUE(s.hard_linked || (!s.old.empty() && !build_sees_attributes()))
                << "only a copy into the file keeps a temporary";
            EXPECT_TRUE(read_file(kept) == markup);
            fs::remove(kept);
            EXPECT_EQ(list_folder(folder.path()), before);
        } else {
            EXPECT_EQ(list_folder(folder.path()), before);
            if (!s.old.empty()) {
                EXPECT_TRUE(read_file(path) == s.old);
            }
        }
        if (s.hard_linked) {
            EXPECT_EQ(identity_of(path), before_identity);
        }
        fs::remove(path);
        fs::remove(folder / "twin");
        return hit;
    }

    // Fails the counted calls one by one, until a run needs no more of them.
    void each_call_failing(kind counted, fault error) {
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

INSTANTIATE_TEST_SUITE_P(Extras, OutputFile, ::testing::Values(false, true),
                         [](const auto& choice) {
                             return std::string(choice.param ? "refused" : "as_available");
                         });

TEST_P(OutputFile, EveryWayWorksWithoutFaults) {
    for (const auto& s : situations) {
        SCOPED_TRACE(s.name);
        run_once(s);
    }
}

TEST_P(OutputFile, FullDiskAtEachStep) {
    each_call_failing(kind::write_side, fault::full_disk);
}

TEST_P(OutputFile, AnyCallFailingAtEachStep) {
    each_call_failing(kind::any, fault::io_error);
}

// Each extra refused on its own, as one file system may lack just one.
TEST_F(OutputFileFaults, EachExtraRefusedAloneWithAFullDiskAtEachStep) {
    for (const auto& extra : extras) {
        SCOPED_TRACE(extra.first);
        refused = 1u << extra.second;
        each_call_failing(kind::write_side, fault::full_disk);
    }
}

TEST_P(OutputFile, RenameOrLinkRefusedAtEachStep) {
    each_call_failing(kind::rename, fault::refused);
}

// A file system without reservations (FUSE, NFS, most of the BSDs') gets
// the new end written first: when that runs out of room, the file is cut
// back and keeps every old byte.
TEST_P(OutputFile, NoRoomForTheNewEndLeavesTheOldContent) {
    const std::string path = folder / "linked.kwx";
    const std::string old(1000, 'o');
    write_file(path, old);
    fs::create_hard_link(path, folder / "twin");
    plan.counted = kind::write_side;
    plan.error = fault::full_disk;
    plan.refused = all_extras;
    // The markup's write, its close ... then the first write at the old end.
    output_file file;
    ASSERT_TRUE(file.open(path, true));
    ASSERT_FALSE(platform::write_all(file.handle(), markup.data(), markup.size()));
    plan.seen = 0;
    plan.fail_at = 0;  // the first write into the file
    EXPECT_FALSE(file.finish());
    EXPECT_TRUE(plan.hit);
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(list_folder(folder.path()), "linked.kwx\ntwin\n");
}

// The portable ways, named and taken when the extras are refused.
TEST_P(OutputFile, RefusedExtrasLeaveNothingOfTheirOwn) {
    plan.refused = refused;
    const std::string path = folder / "new.kwx";
    {
        output_file file;
        ASSERT_TRUE(file.open(path, false));
        ASSERT_FALSE(platform::write_all(file.handle(), "x", 1));
        // The real name never holds an incomplete file.
        EXPECT_FALSE(file_exists(path));
        ASSERT_TRUE(file.finish());
        EXPECT_FALSE(file_exists(path));
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(path), "x");
    EXPECT_EQ(list_folder(folder.path()), "new.kwx\n");
    // Something that appears under the name meanwhile is not replaced.
    const std::string late = folder / "late.kwx";
    {
        output_file file;
        ASSERT_TRUE(file.open(late, false));
        ASSERT_FALSE(platform::write_all(file.handle(), "x", 1));
        ASSERT_TRUE(file.finish());
        write_file(late, "someone else's");
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(read_file(late), "someone else's");
    EXPECT_EQ(list_folder(folder.path()), "late.kwx\nnew.kwx\n");
}

#ifndef _WIN32
using platform::posix::calls;

// A single-link file is replaced by rename only where the system says it
// has nothing a new file would lack; where the build cannot look (ENOSYS),
// it is rewritten in place.
TEST(OutputFileReplacing, RenamesOnlyWhatItCanSee) {
    struct answer_case {
        const char* name;
        int (*has_attributes_at)(const char*);
        bool renamed;
    };
    const std::vector<answer_case> cases = {
        {"no attributes", [](const char*) { return 0; }, true},
        {"file system keeps none", [](const char*) { errno = EOPNOTSUPP; return -1; }, true},
        {"attributes", [](const char*) { return 1; }, false},
        {"build cannot look", [](const char*) { errno = ENOSYS; return -1; }, false},
        {"failing look", [](const char*) { errno = EIO; return -1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        seam calls_;
        calls.has_attributes_at = c.has_attributes_at;
        calls.has_attributes = [](int) { return 0; };
        calls.inode_flags = [](int, unsigned long* flags) {
            *flags = 0;
            return 0;
        };
        const std::string path = folder / "old.kwx";
        write_file(path, "old content");
        const std::uint64_t before = identity_of(path);
        std::string kept;
        ASSERT_TRUE(write_output(path, true, markup, kept));
        EXPECT_TRUE(read_file(path) == markup);
        EXPECT_EQ(identity_of(path) != before, c.renamed);
        EXPECT_EQ(list_folder(folder.path()), "old.kwx\n");
    }
}

// Without hard links or a rename that refuses to replace, a new output is
// still put at its name, and still not over one that appeared.
TEST(OutputFileWithoutLinks, NewOutputIsMovedToItsName) {
    scratch_folder folder;
    seam calls_;
    calls.linkat = [](int, const char*, int, const char*, int) {
        errno = EPERM;
        return -1;
    };
    plan.refused = all_extras;
    std::string kept;
    EXPECT_TRUE(write_output(folder / "new.kwx", false, markup, kept));
    EXPECT_EQ(read_file(folder / "new.kwx"), markup);
    EXPECT_EQ(list_folder(folder.path()), "new.kwx\n");
}

#endif

}  // namespace
}  // namespace genkwx::testing
