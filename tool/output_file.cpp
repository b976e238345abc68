#include "tool/output_file.hpp"

#include <vector>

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

void close_file(platform::file_handle& file) {
    if (file != platform::no_file) platform::close(file);
    file = platform::no_file;
}

}  // namespace

bool output_file::open_new(const std::string& name) {
    std::string folder, last;
    platform::split_name(name, folder, last);
    // Only where nothing at all has the name: a dangling link must make the
    // exclusive creation below fail, not be linked over at the end.
    const bool plain = !last.empty() && last != "." && last != ".." &&
                       !platform::is_symbolic_link(name);
    if (plain && platform::create_unnamed(folder, last, temp_)) {
        way_ = way::linking;
        file_ = temp_.file;
        name_ = name;
        return true;
    }
    temp_ = platform::temporary_file();
    const interrupts_held held;
    file_ = platform::create_new(name);
    if (file_ == platform::no_file) return false;
    way_ = way::created;
    name_ = name;
    platform::remove_on_interrupt(name_);
    return true;
}

bool output_file::open(const std::string& name, bool replace) {
    abandon();
    kept_.clear();
    status_name_ = platform::status_name(name, name);
    platform::file_status existing;
    if (!platform::status_of(name, existing)) return open_new(name);
    if (!replace) return false;

    if (existing.kind != platform::file_kind::regular) {
        file_ = platform::open_truncating(name);
        if (file_ == platform::no_file) return false;
        way_ = way::direct;
        return true;
    }

    target_ = platform::is_symbolic_link(name) ? platform::link_target(name) : name;
    status_name_ = platform::status_name(name, target_);
    // Opening it is also the test that the user may write it: a file its
    // owner made read-only stays protected, although its folder would let a
    // replacement in.
    target_file_ = platform::open_for_writing(target_);
    if (target_file_ == platform::no_file) return false;
    platform::file_status target;
    if (!platform::status_of(target_file_, target)) {
        close_file(target_file_);
        return false;
    }
    std::string folder, last;
    platform::split_name(target_, folder, last);

    const interrupts_held held;
    if (platform::create_temporary(folder, last, temp_)) {
        way_ = way::rewriting;
        if (platform::rename_keeps_file(target_, target)) {
            platform::copy_owner(temp_.file, target);
            // Where the owner could not be restored the temporary still
            // serves, as the source of a copy.
            if (platform::security_matches(temp_.file, target_, target)) way_ = way::replacing;
        }
    } else if (platform::create_temporary(platform::temporary_folder(), last, temp_)) {
        way_ = way::rewriting;
    } else {
        close_file(target_file_);
        return false;
    }
    // Rename needs the target free of this process's handles on Windows.
    if (way_ == way::replacing) close_file(target_file_);
    file_ = temp_.file;
    if (!temp_.name.empty()) platform::remove_on_interrupt(temp_.name);
    return true;
}

bool output_file::finish() {
    bool done = true;
    switch (way_) {
    case way::none:
        return false;
    case way::direct:
    case way::created:
        // Closing reports a write the system deferred.
        done = platform::close(file_);
        file_ = platform::no_file;
        break;
    case way::linking:
        break;
    case way::rewriting:
        done = reserve_room();
        break;
    case way::replacing: {
        // On the disk before it takes the old file's place, and named so
        // that it can.
        const interrupts_held held;
        done = platform::flush_to_disk(temp_.file) && platform::name_temporary(temp_);
        if (done) platform::remove_on_interrupt(temp_.name);
        done = platform::close(temp_.file) && done;
        temp_.file = file_ = platform::no_file;
        break;
    }
    }
    if (!done) abandon();
    return done;
}

bool output_file::commit() {
    bool done = false;
    switch (way_) {
    case way::none:
        return false;
    case way::direct:
    case way::created:
        done = true;
        break;
    case way::linking:
        done = platform::link_temporary(temp_, name_);
        if (done) {
            // Closing reports a write the system deferred; the descriptor is
            // gone either way.
            const bool closed = platform::close(temp_.file);
            temp_.file = file_ = platform::no_file;
            if (!closed) {
                platform::delete_file(name_);
                done = false;
            }
        }
        break;
    case way::replacing:
        if (platform::replace_file(temp_.name, target_)) {
            done = true;
            break;
        }
        // The folder refused after all: copy into the file instead.
        target_file_ = platform::open_for_writing(target_);
        temp_.file = platform::open_for_reading(temp_.name);
        file_ = temp_.file;
        done = target_file_ != platform::no_file && temp_.file != platform::no_file &&
               reserve_room() && copy_into_target();
        break;
    case way::rewriting:
        done = copy_into_target();
        break;
    }
    if (!done) {
        abandon();
        return false;
    }
    close_all();
    platform::keep_on_interrupt();
    way_ = way::none;
    return true;
}

// Takes the room for the markup in the target, so that a full disk is found
// before any old byte is overwritten (and, in finish, before the status line).
bool output_file::reserve_room() {
    platform::file_status markup;
    return platform::status_of(temp_.file, markup) &&
           platform::reserve(target_file_, markup.size);
}

// Overwrites the target with the temporary's bytes, then cuts it to their
// length. From the first write on, a failure leaves the complete markup in
// the temporary, which is then kept and named.
bool output_file::copy_into_target() {
    platform::file_status markup;
    if (!platform::status_of(temp_.file, markup) || !platform::rewind(temp_.file) ||
        !platform::rewind(target_file_)) {
        return false;
    }
    // An interruption must not cut the copy short; a process killed outright
    // during it leaves the named temporary.
    const interrupts_held held;
    const bool named = platform::name_temporary(temp_);
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = 0;
    bool done = true;
    for (;;) {
        const std::ptrdiff_t n = platform::read(temp_.file, buffer.data(), buffer.size());
        if (n <= 0) {
            done = n == 0;
            break;
        }
        if (!platform::write_all(target_file_, buffer.data(), static_cast<std::size_t>(n))) {
            done = false;
            break;
        }
        copied += static_cast<std::uint64_t>(n);
    }
    done = done && copied == markup.size && platform::set_size(target_file_, copied);
    done = platform::close(target_file_) && done;
    target_file_ = platform::no_file;
    if (done) {
        if (named) platform::delete_file(temp_.name);
        temp_.name.clear();
        return true;
    }
    if (named) {
        kept_ = temp_.name;
        temp_.name.clear();  // not for abandon() to remove
        platform::keep_on_interrupt();
    }
    return false;
}

void output_file::close_all() {
    if (file_ == temp_.file) file_ = platform::no_file;
    close_file(file_);
    close_file(temp_.file);
    close_file(target_file_);
}

void output_file::abandon() {
    close_all();
    if (way_ == way::created) {
        platform::delete_file(name_);
        platform::keep_on_interrupt();
    }
    if ((way_ == way::replacing || way_ == way::rewriting) && !temp_.name.empty()) {
        platform::delete_file(temp_.name);
        platform::keep_on_interrupt();
    }
    temp_ = platform::temporary_file();
    way_ = way::none;
}

}  // namespace genkwx
