#include "tool/output_file.hpp"

namespace genkwx {

namespace {

// Creation and registration for removal on a signal happen as one step.
class interrupts_held {
public:
    interrupts_held() { platform::hold_interrupts(); }
    ~interrupts_held() { platform::release_interrupts(); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
};

}  // namespace

bool output_file::open(const std::string& name, bool replace) {
    abandon();
    platform::file_status existing;
    const bool exists = platform::status_of(name, existing);

    if (!exists || !replace) {
        const interrupts_held held;
        file_ = platform::create_new(name);
        if (file_ == platform::no_file) return false;
        way_ = way::created;
        name_ = name;
        platform::remove_on_interrupt(name_);
        return true;
    }

    if (existing.kind != platform::file_kind::regular) {
        file_ = platform::open_truncating(name);
        if (file_ == platform::no_file) return false;
        way_ = way::in_place;
        name_ = name;
        return true;
    }

    const std::string target =
        platform::is_symbolic_link(name) ? platform::link_target(name) : name;
    // A file the user may not write stays protected, although its folder
    // would let a replacement in.
    if (!platform::can_open_for_writing(target)) return false;

    std::string temp;
    const interrupts_held held;
    file_ = platform::create_temporary_beside(target, existing.mode, temp);
    if (file_ == platform::no_file) {
        // The folder takes no new file: write in place, as the tool always
        // could, rather than refuse a file the user may write.
        file_ = platform::open_truncating(target);
        if (file_ == platform::no_file) return false;
        way_ = way::in_place;
        name_ = target;
        return true;
    }
    platform::copy_owner(file_, existing);
    way_ = way::replacing;
    name_ = temp;
    target_ = target;
    platform::remove_on_interrupt(name_);
    return true;
}

bool output_file::commit() {
    if (way_ == way::none) return false;
    const bool closed = platform::close(file_);
    file_ = platform::no_file;
    if (!closed) {
        abandon();
        return false;
    }
    if (way_ == way::replacing && !platform::replace_file(name_, target_)) {
        abandon();
        return false;
    }
    platform::keep_on_interrupt();
    way_ = way::none;
    return true;
}

void output_file::abandon() {
    if (file_ != platform::no_file) {
        platform::close(file_);
        file_ = platform::no_file;
    }
    if (way_ == way::created || way_ == way::replacing) {
        platform::delete_file(name_);
        platform::keep_on_interrupt();
    }
    way_ = way::none;
}

}  // namespace genkwx
