// Windows temporaries: named from the start (Windows has no unnamed files),
// opened with delete sharing so that an interruption can remove them while
// they are open.

#include "platform/temporary_file.hpp"

#include <windows.h>

#include <fcntl.h>


#include "platform/errors.hpp"
#include "platform/windows/system_calls.hpp"

namespace genkwx::platform {

using windows::calls;
using windows::share_all;

namespace {

// A descriptor for a file made or opened with delete sharing.
[[nodiscard]] std::error_code open_shared(const std::string& name, DWORD access, DWORD disposition, int flags,
                            owned_file& file) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (const std::error_code error = calls.create_file(name.c_str(), access, share_all,
                                                        disposition, FILE_ATTRIBUTE_NORMAL, &h)) {
        return error;
    }
    int fd = -1;
    if (const std::error_code error = calls.open_handle(h, flags, &fd)) {
        // What failed first is the answer; the handle and the name made
        // for it go as well as they can.
        (void)calls.close_handle(h);
        if (disposition == CREATE_NEW) (void)calls.remove(name.c_str());
        return error;
    }
    file.reset(fd);
    return {};
}

}  // namespace

std::string temporary_name(const std::string& base, const std::string& unique) {
    // Windows hides no name for its dot; its programs know the ending.
    return base + unique + ".tmp";
}

unsigned long process_number() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

std::error_code temporary_file::create(const directory& folder, const std::string& base_name,
                                       temporary_file& made) {
    if (const std::error_code error = made.start(folder, base_name)) return error;
    // Made and registered as one step.
    const interrupts_held held;
    std::string taken;
    std::error_code error = take_unique_name(base_name, [&](const std::string& candidate) {
        return open_shared(folder.name() + candidate, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                           _O_BINARY, made.file_);
    }, taken);
    if (!error) {
        made.name_ = taken;
        error = made.removal_.arm(no_file, made.path());
    }
    if (error) made.discard();
    return error;
}

std::error_code temporary_file::create_unnamed(const directory& /*folder*/,
                                               const std::string& /*base_name*/,
                                               temporary_file& /*made*/) {
    return std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
}

std::error_code temporary_file::create_named(const directory& folder,
                                             const std::string& base_name,
                                             temporary_file& made) {
    // A new file's security comes from its folder either way.
    return create(folder, base_name, made);
}

std::error_code temporary_file::give_name() {
    return {};
}

std::error_code temporary_file::close() {
    return file_.close();
}

std::error_code temporary_file::reopen_for_reading() {
    file_.reset();
    if (name_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    return open_shared(path(), GENERIC_READ, OPEN_EXISTING, _O_BINARY | _O_RDONLY, file_);
}

std::error_code temporary_file::publish() {
    if (const std::error_code error = close()) return error;
    const interrupts_held held;
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the name exists.
    if (const std::error_code error =
            calls.move(path().c_str(), (folder_.name() + base_name_).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return error;
    }
    name_.clear();
    removal_.disarm();
    return {};
}

std::error_code temporary_file::replace() {
    if (const std::error_code error = close()) return error;
    const interrupts_held held;
    if (const std::error_code error =
            calls.move(path().c_str(), (folder_.name() + base_name_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error;
    }
    name_.clear();
    removal_.disarm();
    return {};
}

std::error_code temporary_file::remove() {
    const interrupts_held held;
    file_.reset();
    std::error_code error;
    if (!name_.empty()) error = calls.remove(path().c_str());
    name_.clear();
    removal_.disarm();
    return error;
}

}  // namespace genkwx::platform
