/*
 * Hands out input names one at a time through next(), from one of two sources that open_file()
 * chooses between. Arguments go through next_given(), which pushes a folder onto walk_ for
 * next_walked() to empty before the following argument is taken. A list goes through
 * next_listed(), either from list_ in memory or in pieces that fill() reads into area_. start()
 * rewinds whichever source is in use, so it comes before each further pass. A false from next()
 * means the end or a failure, and error_ tells them apart.
 */
#include "tool/name_list.hpp"

#include <algorithm>
#include <cstring>

#include "tool/output_names.hpp"
#include "tool/reason.hpp"
#include "tool/shown_name.hpp"

namespace genkwx {

namespace {
constexpr std::size_t area_size = 64 * 1024;
constexpr platform::file_handle standard_input = 0;
}  // namespace

name_list::~name_list() {
    // Read only: closing it can lose nothing.
    if (own_file_) (void)platform::close(file_);
}

void name_list::take_arguments(char** first, char** last) {
    first_ = first;
    last_ = last;
    at_ = first;
}

std::error_code name_list::open_file(const std::string& name) {
    from_file_ = true;
    if (name == "-") {
        file_ = standard_input;
    } else {
        // Returning before own_file_ is set leaves the destructor nothing to close; standard input
        // never sets it, as it is not this object's to close.
        if (const std::error_code error = platform::open_for_reading(name, file_)) return error;
        own_file_ = true;
    }
    area_.reset(new char[area_size]);
    platform::file_status status;
    // A file whose status can't be had counts as not regular, so it is kept in memory rather than
    // relied on to seek.
    const bool regular = !platform::status_of(file_, status) &&
                         status.kind == platform::file_kind::regular;
    // A named regular file is read again for each pass; standard input is
    // read once, from where the shell left it.
    if (regular && file_ != standard_input) return {};
    kept_ = true;
    // Read whole once, as it came.
    while (true) {
        if (const std::error_code error = fill()) return error;
        if (area_used_ == 0) break;
        list_.append(area_.get(), area_used_);
    }
    area_.reset();
    return {};
}

// Success with area_used_ at zero means the end of the file. Both marks are reset before the read,
// so a failed one leaves no old bytes to be taken for new.
std::error_code name_list::fill() {
    area_at_ = 0;
    area_used_ = 0;
    std::size_t n = 0;
    if (const std::error_code error = platform::read(file_, area_.get(), area_size, n)) {
        return error;
    }
    area_used_ = n;
    return {};
}

std::error_code name_list::start() {
    error_.clear();
    failed_name_.clear();
    walk_.clear();
    at_ = first_;
    position_ = 0;
    ended_ = false;
    // Arguments and a kept list need only their positions reset; a file read in pieces must also
    // forget what its area holds and go back to its first byte.
    if (!from_file_ || kept_) return {};
    area_used_ = area_at_ = 0;
    return platform::seek(file_, 0);
}

namespace {

// `*` any run of bytes, `?` any one byte, every other byte itself.
bool matches(const char* pattern, const char* text) {
    // Where the last `*` stood and where the text after its run began. On a mismatch the run grows
    // by one byte and matching resumes behind the star: for `*ab` on "aab", the `b` fails at the
    // second "a", the run becomes "a", and "ab" then matches. Going back to the latest star is
    // enough.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool name_list::wanted(const std::string& base_name) const {
    // Tested before the patterns, so even the pattern `*.kwx` takes no such file.
    if (ends_with(base_name, ".kwx")) return false;
    if (patterns_.empty()) return true;
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const std::string& pattern) {
        return matches(pattern.c_str(), base_name.c_str());
    });
}

std::string name_list::failure() const {
    // Only enter() sets failed_name_, and start() clears it, so an empty one means that the list
    // itself failed.
    if (!failed_name_.empty()) {
        return "Can't read folder " + shown_name(failed_name_) + ": " + reason_text(error_);
    }
    return "Can't read the list of input files: " + reason_text(error_);
}

// Opens the folder `name` (`base_name` in `parent`, or `name` itself where
// there is no parent) and puts its names, sorted, on the walk.
bool name_list::enter(const std::string& name, const platform::directory* parent,
                      const std::string& base_name) {
    walked_folder entry;
    entry.prefix = name;
    if (entry.prefix.empty() || !platform::separates_names(entry.prefix.back())) {
        entry.prefix += joining_separator();
    }
    // A subfolder is opened through its parent's handle, not by its whole path.
    error_ = parent != nullptr ? parent->open_subfolder(base_name, false, entry.folder)
                               : platform::directory::open(entry.prefix, entry.folder);
    if (!error_) error_ = entry.folder.list(entry.names);
    if (error_) {
        failed_name_ = name;
        return false;
    }
    // Sorted so that a pass does not depend on the order in which the system lists a folder.
    std::sort(entry.names.begin(), entry.names.end());
    walk_.push_back(std::move(entry));
    return true;
}

bool name_list::next_walked(std::string& name) {
    while (!walk_.empty()) {
        walked_folder& top = walk_.back();
        if (top.at == top.names.size()) {
            walk_.pop_back();
            continue;
        }
        // A copy, and `at` moves on before anything can fail or descend, so the walk later resumes
        // behind this name.
        const std::string base_name = top.names[top.at++];
        platform::file_status status;
        if (top.folder.status_of(base_name, true, status)) continue;  // gone meanwhile
        if (status.kind == platform::file_kind::regular) {
            if (!wanted(base_name)) continue;
            name = top.prefix + base_name;
            return true;
        }
        // The second look is at the entry itself, not at what a link leads to. Without it a link
        // to a folder above would send the walk round in circles.
        platform::file_status own;
        if (status.kind == platform::file_kind::directory &&
            !top.folder.status_of(base_name, false, own) &&
            own.kind == platform::file_kind::directory) {
            const std::string folder_name = top.prefix + base_name;
            // Pushing onto walk_ may move its entries, so `top` must not be used after this call.
            // The loop takes the new last entry, which finishes a subfolder before the rest of its
            // parent.
            if (!enter(folder_name, &top.folder, base_name)) return false;
        }
    }
    return false;
}

bool name_list::next_given(std::string& name) {
    while (at_ != last_) {
        const std::string given = *at_++;
        platform::file_status status;
        // A name that can't be looked up is handed on like a file, left for the caller to deal
        // with.
        if (platform::status_of(given, status) || status.kind != platform::file_kind::directory) {
            name = given;
            return true;
        }
        if (!enter(given, nullptr, std::string())) return false;
        if (next_walked(name)) return true;
        // Without an error the folder just held nothing wanted, and the next argument follows.
        if (error_) return false;
    }
    return false;
}

bool name_list::next(std::string& name) {
    name.clear();
    if (!from_file_) {
        if (next_walked(name)) return true;
        if (error_) return false;
        return next_given(name);
    }
    return next_listed(name);
}

bool name_list::next_listed(std::string& name) {
    name.clear();
    if (kept_) {
        if (position_ >= list_.size()) return false;
        const std::size_t end = list_.find('\0', position_);
        const std::size_t stop = end == std::string::npos ? list_.size() : end;
        name.assign(list_, position_, stop - position_);
        // May pass the end by one when the last name has no NUL: "a", NUL, "b" is three bytes and
        // leaves 4 here, which the test above takes as the end.
        position_ = stop + 1;
        return true;
    }
    if (ended_) return false;
    // Tells a last name without a NUL from a plain end, where the list closed with a NUL and no
    // byte followed.
    bool any = false;
    while (true) {
        if (area_at_ == area_used_) {
            if ((error_ = fill())) return false;
            if (area_used_ == 0) {
                ended_ = true;
                // A last name without a NUL after it counts.
                return any;
            }
        }
        any = true;
        const char* begin = area_.get() + area_at_;
        const void* nul = std::memchr(begin, '\0', area_used_ - area_at_);
        if (nul != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - begin);
            name.append(begin, length);
            area_at_ += length + 1;
            return true;
        }
        // The name runs past the area: its first part is kept and the loop refills, so a name may
        // be longer than area_size.
        name.append(begin, area_used_ - area_at_);
        area_at_ = area_used_;
    }
}

}  // namespace genkwx
