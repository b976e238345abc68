// The POSIX seam's calls failing as a plan says (the way {fmt}'s posix-mock
// does): -1 and errno.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include "platform/posix/system_calls.hpp"
#include "tests/platform/fault_seam.hpp"

namespace genkwx::testing {

using platform::posix::calls;
using platform::posix::system_calls;

// Wraps the POSIX backend's table of calls so that the call the plan picks fails with -1 or a null
// pointer and errno set. The seam's constructor saves the table, resets the plan and puts a
// wrapper over each entry it names; the destructor puts the saved table back. A wrapper consults
// the plan at every call and otherwise forwards to the saved entry, so a test sets the plan after
// it makes the seam and may change it between calls. Plan and table are globals without a lock.
fault_plan plan;

namespace {

// The wrappers forward through this copy, since `calls` then holds the wrappers themselves. There
// is one copy, so seams must not nest: an inner one would save wrappers here, and they would call
// themselves.
system_calls original;

int error_of(fault f) {
    switch (f) {
    case fault::full_disk: return ENOSPC;
    case fault::refused: return EPERM;
    case fault::io_error: break;
    }
    return EIO;
}

// `closes`: a close that fails has released the descriptor all the same
// (it reports a write the system deferred), so it fails after closing.
template <typename T, T member, kind k, int extra, bool closes = false>
struct wrap;

// Taking the member's type apart gives `call` the entry's exact signature, so it can be assigned
// to the table as a plain function pointer.
template <typename R, typename... A, R (*system_calls::*member)(A...), kind k, int extra,
          bool closes>
struct wrap<R (*system_calls::*)(A...), member, k, extra, closes> {
    // What the call answers when it fails: a null name, or -1.
    static R failure() {
        if constexpr (std::is_pointer_v<R>) {
            return nullptr;
        } else {
            return R(-1);
        }
    }
    static R call(A... arguments) {
        // A refused extra returns before the count, so refusing it does not shift the numbers of
        // later calls. With bit 13 set, `refused >> 13 & 1` is 1.
        if (k == kind::extra && (plan.refused >> extra & 1u) != 0) {
            errno = EOPNOTSUPP;
            return failure();
        }
        if (counts(plan, k)) {
            // Numbers start at 0: fail_at 2 fails the third counted call, and with `lasting` the
            // ones after it too. The test for fail_at >= 0 keeps `lasting` from failing everything
            // when fail_at is -1.
            const int at = plan.seen++;
            if (at == plan.fail_at || (plan.lasting && plan.fail_at >= 0 && at > plan.fail_at)) {
                plan.hit = true;
                if (closes) (original.*member)(arguments...);
                // Set after the real close, which may change errno itself.
                errno = error_of(plan.error);
                return failure();
            }
        }
        return (original.*member)(arguments...);
    }
};

using clone_wrap = wrap<decltype(&system_calls::clone_file), &system_calls::clone_file,
                        kind::extra, 13>;

// A copy-on-write file system's clone, for file systems that have none.
int clone_or_emulate(int from, int to) {
    // The wrapper answers a refusal. The emulated path is not counted and writes past the table,
    // so a lasting full disk does not stop it.
    if (!plan.emulated_sharing || (plan.refused >> 13 & 1u) != 0) return clone_wrap::call(from, to);
    constexpr off_t block = 4096;
    struct stat source, target;
    if (original.fstat(from, &source) != 0 || original.fstat(to, &target) != 0) return -1;
    // A source of 1000000 bytes ends 576 bytes into a block, so a target of 1572864 is refused
    // until it is cut to 1000000 or less.
    if (target.st_size > source.st_size && source.st_size % block != 0) {
        errno = EINVAL;
        return -1;
    }
    char buffer[64 * 1024];
    for (off_t at = 0; at < source.st_size;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        // A read of 0 means the source ended before the size fstat gave; failing here keeps the
        // loop from running forever.
        if (n <= 0 || ::pwrite(to, buffer, static_cast<std::size_t>(n), at) != n) return -1;
        at += n;
    }
    return target.st_size < source.st_size ? ::ftruncate(to, source.st_size) : 0;
}

}  // namespace

#define GENKWX_WRAP(name, k) \
    calls.name = wrap<decltype(&system_calls::name), &system_calls::name, k, 0>::call
#define GENKWX_WRAP_EXTRA(name, bit) \
    calls.name = wrap<decltype(&system_calls::name), &system_calls::name, kind::extra, bit>::call

// The numbers must match the bits given to the wrappers in the constructor below.
const std::vector<std::pair<const char*, int>> extras = {
    {"unnamed files", 0}, {"linking an open file", 1}, {"reaching an open file", 2},
    {"reservations", 3},  {"attributes", 4},           {"punching holes", 5},
    {"rename without replacing", 6}, {"inode flags", 7},
    {"overwrites in place", 8},  {"listing attributes", 9}, {"reading an attribute", 10},
    {"setting an attribute", 11}, {"removing an attribute", 12}, {"sharing blocks", 13},
    {"telling shared blocks", 14}, {"the preallocation mark", 15},
};

seam::seam() {
    original = calls;
    plan = fault_plan();
    GENKWX_WRAP(openat, kind::any);
    calls.close = wrap<decltype(&system_calls::close), &system_calls::close, kind::write_side, 0,
                       true>::call;
    GENKWX_WRAP(read, kind::any);
    GENKWX_WRAP(write, kind::data);
    GENKWX_WRAP(pwrite, kind::data);
    GENKWX_WRAP(lseek, kind::any);
    GENKWX_WRAP(fstat, kind::any);
    GENKWX_WRAP(fstatat, kind::any);
    GENKWX_WRAP(linkat, kind::rename);
    GENKWX_WRAP(renameat, kind::rename);
    GENKWX_WRAP(unlinkat, kind::removal);
    GENKWX_WRAP(ftruncate, kind::write_side);
    GENKWX_WRAP(fsync, kind::write_side);
    GENKWX_WRAP(fchown, kind::any);
    GENKWX_WRAP(fchmod, kind::any);
    GENKWX_WRAP(futimens, kind::any);
    GENKWX_WRAP(lock, kind::any);
    GENKWX_WRAP(fcntl, kind::any);
    GENKWX_WRAP(realpath, kind::any);
    GENKWX_WRAP(faccessat, kind::folder_access);
    GENKWX_WRAP(readlinkat, kind::any);
    GENKWX_WRAP(free_room, kind::any);
    GENKWX_WRAP_EXTRA(open_unnamed, 0);
    GENKWX_WRAP_EXTRA(link_open_file, 1);
    GENKWX_WRAP_EXTRA(can_link_open_file, 2);
    GENKWX_WRAP_EXTRA(reserve, 3);
    GENKWX_WRAP_EXTRA(has_attributes, 4);
    GENKWX_WRAP_EXTRA(punch_hole, 5);
    GENKWX_WRAP_EXTRA(rename_no_replace, 6);
    GENKWX_WRAP_EXTRA(inode_flags, 7);
    GENKWX_WRAP_EXTRA(overwrites_in_place, 8);
    GENKWX_WRAP_EXTRA(list_attributes, 9);
    GENKWX_WRAP_EXTRA(get_attribute, 10);
    GENKWX_WRAP_EXTRA(set_attribute, 11);
    GENKWX_WRAP_EXTRA(remove_attribute, 12);
    GENKWX_WRAP_EXTRA(clone_file, 13);
    // Takes the place of the wrapper just assigned, which it still calls when sharing is not
    // emulated.
    calls.clone_file = clone_or_emulate;
    GENKWX_WRAP_EXTRA(shares_blocks, 14);
    GENKWX_WRAP_EXTRA(preallocated, 15);
}

seam::~seam() {
    // Also undoes entries a test replaced by hand while the seam lived.
    calls = original;
}

bool build_sees_attributes() {
    const system_calls defaults = platform::posix::system_defaults();
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
    errno = 0;
    // errno is cleared first so that an old ENOSYS is not mistaken for this call's. Other errors
    // still count as being able to look.
    if (defaults.has_attributes(folder) < 0 && errno == ENOSYS) {
        ::close(folder);
        return false;
    }
    unsigned long flags = 0;
    errno = 0;
    const bool flags_seen = defaults.inode_flags(folder, &flags) == 0 || errno != ENOSYS;
    ::close(folder);
    return flags_seen;
}

}  // namespace genkwx::testing
