// The temporary file as an object: whatever happens to it, what it owns ends
// as its operation says, and nothing else of it remains.

#include "platform/temporary_file.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/fault_seam.hpp"
#include "tests/support/scratch.hpp"

namespace genkwx::testing {
namespace {

using platform::temporary_file;

bool write_text(const temporary_file& temp, const std::string& text) {
    return !platform::write_all(temp.handle(), text.data(), text.size());
}

TEST(TemporaryFile, EachFateLeavesWhatItSays) {
    struct fate_case {
        const char* name;
        std::string before;  // "out" beforehand; empty: none
        // Applied to a named temporary holding "new"; true when it succeeded.
        std::function<bool(temporary_file&, std::string& kept)> fate;
        bool succeeds;
        std::string out;     // "out" afterwards; empty: none
        bool kept;           // the temporary is still there, at its path
    };
    const std::vector<fate_case> cases = {
        {"dropped", "", [](temporary_file&, std::string&) { return true; }, true, "", false},
        {"discarded", "old", [](temporary_file& t, std::string&) { t.discard(); return true; },
         true, "old", false},
        {"moved, then dropped", "",
         [](temporary_file& t, std::string&) {
             temporary_file other(std::move(t));
             temporary_file third;
             third = std::move(other);
             return t.path().empty() && other.path().empty() && !third.path().empty();
         },
         true, "", false},
        {"released", "",
         [](temporary_file& t, std::string& kept) {
             kept = t.path();
             t.release();
             return true;
         },
         true, "", true},
        {"published", "", [](temporary_file& t, std::string&) { return !t.publish(); }, true,
         "new", false},
        {"published where a file appeared", "old",
         [](temporary_file& t, std::string&) { return !t.publish(); }, false, "old", false},
        {"replacing", "old", [](temporary_file& t, std::string&) { return !t.replace(); }, true,
         "new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        if (!c.before.empty()) write_file(folder / "out", c.before);
        std::string kept;
        std::string path;
        {
            platform::directory here;
            ASSERT_FALSE(platform::directory::open(folder.path() + "/", here));
            temporary_file temp;
            ASSERT_FALSE(temporary_file::create_named(here, "out", temp));
            path = temp.path();
            ASSERT_FALSE(path.empty());
            EXPECT_TRUE(file_exists(path));
            ASSERT_TRUE(write_text(temp, "new"));
            EXPECT_EQ(c.fate(temp, kept), c.succeeds);
        }
        std::string expected = c.out.empty() ? "" : "out\n";
        if (c.kept) {
            EXPECT_EQ(kept, path);
            EXPECT_EQ(read_file(kept), "new");
            expected = list_folder(folder.path());  // just the kept one
            EXPECT_EQ(expected.find('\n'), expected.size() - 1);
        } else {
            EXPECT_EQ(list_folder(folder.path()), expected);
        }
        if (!c.out.empty()) {
            EXPECT_EQ(read_file(folder / "out"), c.out);
        }
    }
}

// An unnamed temporary, where the system makes them, appears only when it
// is published, and then at once complete.
TEST(TemporaryFile, UnnamedOneAppearsOnlyWhenPublished) {
    scratch_folder folder;
    {
        platform::directory here;
        ASSERT_FALSE(platform::directory::open(folder.path() + "/", here));
        temporary_file temp;
        if (temporary_file::create_unnamed(here, "out", temp)) {
            GTEST_SKIP() << "no unnamed files here";
        }
        EXPECT_TRUE(temp.path().empty());
        ASSERT_TRUE(write_text(temp, "new"));
        EXPECT_EQ(list_folder(folder.path()), "");
        EXPECT_FALSE(temp.publish());
    }
    EXPECT_EQ(list_folder(folder.path()), "out\n");
    EXPECT_EQ(read_file(folder / "out"), "new");
}

// Published by a second name whose first cannot be removed after (a file
// system without a rename that refuses to replace): the output is complete
// all the same, and the name left is told rather than kept silently.
TEST(TemporaryFile, SecondNameThatStaysIsTold) {
    if (extras.empty()) GTEST_SKIP() << "this system publishes by a move alone";
    struct leftover_case {
        const char* name;
        bool removal_fails;
    };
    for (const auto& c : {leftover_case{"removed", false}, leftover_case{"kept", true}}) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        const seam calls;
        plan.refused = all_extras;  // named, then linked, then unlinked
        platform::directory here;
        ASSERT_FALSE(platform::directory::open(folder.path() + "/", here));
        temporary_file temp;
        ASSERT_FALSE(temporary_file::create_named(here, "out", temp));
        const std::string path = temp.path();
        ASSERT_TRUE(write_text(temp, "new"));
        plan.counted = kind::removal;
        plan.seen = 0;
        plan.fail_at = c.removal_fails ? 0 : -1;
        EXPECT_FALSE(temp.publish());
        EXPECT_EQ(plan.hit, c.removal_fails);
        plan = fault_plan();
        EXPECT_EQ(read_file(folder / "out"), "new");
        if (c.removal_fails) {
            EXPECT_EQ(temp.left_behind(), path);
            EXPECT_EQ(read_file(path), "new");
            const std::string leftover = path.substr(path.rfind('/') + 1);
            EXPECT_EQ(list_folder(folder.path()), leftover + "\nout\n");
        } else {
            EXPECT_EQ(temp.left_behind(), "");
            EXPECT_EQ(list_folder(folder.path()), "out\n");
        }
    }
}

}  // namespace
}  // namespace genkwx::testing
