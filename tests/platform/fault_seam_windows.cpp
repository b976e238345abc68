// The Windows seam's calls failing as a plan says: each answers with the
// code its own call would give, Win32's or the C run-time's.

#include <cerrno>

#include "platform/windows/system_calls.hpp"
#include "tests/platform/fault_seam.hpp"

namespace genkwx::testing {

using platform::windows::calls;
using platform::windows::system_calls;

// Wraps the Windows backend's table of calls so that the call the plan picks answers with an error
// code instead of running. The seam saves the table, resets the plan and assigns the wrappers,
// each told which kind it counts as and which family of codes it fails with; its end puts the
// table back. The plan is read at every call, so it is set after the seam is made.
fault_plan plan;

namespace {

// Has to be filled before the first wrapper is assigned, as every wrapper forwards through it.
system_calls original;

// Which codes a call answers with.
enum class codes { win32, run_time };

// The category goes with the number: a full disk is ENOSPC in the generic category for a run-time
// call, and ERROR_DISK_FULL in the system category for a Win32 one.
std::error_code error_of(fault f, codes c) {
    if (c == codes::run_time) {
        const int e = f == fault::full_disk ? ENOSPC : f == fault::refused ? EACCES : EIO;
        return std::error_code(e, std::generic_category());
    }
    const DWORD e = f == fault::full_disk ? ERROR_DISK_FULL
                    : f == fault::refused ? ERROR_ACCESS_DENIED
                                          : ERROR_IO_DEVICE;
    return std::error_code(static_cast<int>(e), std::system_category());
}

// `closes`: a close that fails has released the descriptor all the same
// (it reports a write the system deferred), so it fails after closing.
template <typename T, T member, kind k, codes c, bool closes>
struct wrap;

// Matches only entries that return std::error_code; wrapping any other would not compile, as the
// primary template has no body.
template <typename... A, std::error_code (*system_calls::*member)(A...), kind k, codes c,
          bool closes>
struct wrap<std::error_code (*system_calls::*)(A...), member, k, c, closes> {
    static std::error_code call(A... arguments) {
        if (counts(plan, k)) {
            // The first counted call is number 0, so fail_at 0 fails it.
            const int at = plan.seen++;
            if (at == plan.fail_at || (plan.lasting && plan.fail_at >= 0 && at > plan.fail_at)) {
                plan.hit = true;
                // The real close's own result is dropped; the plan's error is answered in its
                // place.
                if (closes) (original.*member)(arguments...);
                return error_of(plan.error, c);
            }
        }
        return (original.*member)(arguments...);
    }
};

}  // namespace

#define GENKWX_WRAP(name, k, c) \
    calls.name = wrap<decltype(&system_calls::name), &system_calls::name, k, c, false>::call
#define GENKWX_WRAP_CLOSE(name, k, c) \
    calls.name = wrap<decltype(&system_calls::name), &system_calls::name, k, c, true>::call

// With no extras to refuse, the wrappers here never read the plan's `refused` bits.
const std::vector<std::pair<const char*, int>> extras = {};

seam::seam() {
    original = calls;
    plan = fault_plan();
    GENKWX_WRAP(create_file, kind::any, codes::win32);
    // Counted under `any` alone, so a plan for the write side passes it by, unlike `close` below.
    GENKWX_WRAP_CLOSE(close_handle, kind::any, codes::win32);
    GENKWX_WRAP(open, kind::any, codes::run_time);
    GENKWX_WRAP(open_handle, kind::any, codes::run_time);
    GENKWX_WRAP_CLOSE(close, kind::write_side, codes::run_time);
    GENKWX_WRAP(read, kind::any, codes::run_time);
    GENKWX_WRAP(write, kind::data, codes::run_time);
    GENKWX_WRAP(seek, kind::any, codes::run_time);
    GENKWX_WRAP(set_size, kind::write_side, codes::run_time);
    GENKWX_WRAP(commit, kind::write_side, codes::run_time);
    GENKWX_WRAP(move, kind::rename, codes::win32);
    GENKWX_WRAP(remove, kind::removal, codes::win32);
    GENKWX_WRAP(attributes, kind::any, codes::win32);
    GENKWX_WRAP(information_ex, kind::any, codes::win32);
    GENKWX_WRAP(information, kind::any, codes::win32);
    GENKWX_WRAP(file_type, kind::any, codes::win32);
    GENKWX_WRAP(final_name, kind::any, codes::win32);
    GENKWX_WRAP(temporary_path, kind::any, codes::win32);
    GENKWX_WRAP(lock, kind::any, codes::win32);
    GENKWX_WRAP(security, kind::any, codes::win32);
}

seam::~seam() {
    // Restores the whole table at once, whatever was assigned to it since the constructor ran.
    calls = original;
}

bool build_sees_attributes() {
    return true;
}

}  // namespace genkwx::testing
