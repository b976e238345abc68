#pragma once

// The backend's system calls made to fail one at a time, through the seam
// each system's backend has: the counting wrappers and the plan they follow.

#include <string>
#include <utility>
#include <vector>

namespace genkwx::testing {

// Which calls a fault plan counts. A removal is never made to fail: a name
// that cannot be removed again is the one thing no way can undo. `data`:
// the writes of bytes alone, which a full disk refuses while cutting a file
// short still frees room; they are among the write side's too.
// `folder_access`: the question whether the process may change a folder.
enum class kind { any, write_side, rename, removal, extra, data, folder_access };

// How the chosen call fails, in each system's own code for it.
enum class fault { full_disk, io_error, refused };

struct fault_plan {
    kind counted = kind::any;
    int fail_at = -1;   // the number of the counted call that fails; -1: none
    bool lasting = false;  // every counted call from fail_at on fails
    fault error = fault::io_error;
    int seen = 0;       // counted calls so far
    bool hit = false;
    unsigned refused = 0;  // the extras that answer "not supported", one bit each
    // POSIX: sharing blocks done as a copy of the bytes that takes no room,
    // refused (EINVAL) as copy-on-write file systems refuse it, where the
    // destination is longer than the source and the source ends within a
    // block.
    bool emulated_sharing = false;
};

// Whether the plan counts a call of kind `k`.
inline bool counts(const fault_plan& p, kind k) {
    if (p.counted == kind::any) return k != kind::removal;
    return p.counted == k || (p.counted == kind::write_side && k == kind::data);
}

constexpr unsigned all_extras = ~0u;

extern fault_plan plan;

// The system's extras, by the bit that refuses each (none on Windows).
extern const std::vector<std::pair<const char*, int>> extras;

// Every call through the counting wrappers while it lives.
class seam {
public:
    seam();
    ~seam();
    seam(const seam&) = delete;
    seam& operator=(const seam&) = delete;
};

// Whether this build can look at attributes and inode flags; one that
// cannot rewrites every existing file in place, since a rename could lose
// what it cannot see.
bool build_sees_attributes();

}  // namespace genkwx::testing
