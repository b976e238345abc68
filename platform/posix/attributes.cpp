/*
 * Reads extended attributes into a sorted list of name and value pairs, and builds both comparing
 * and copying on that one reader. System calls go through the seam and report failure in errno,
 * which last_error() picks up before another call can change it. Where the build cannot list
 * attributes, comparing falls back to asking whether a file has any, while copying returns the
 * error.
 */
#include "platform/posix/attributes.hpp"

#include <cerrno>

#include <algorithm>

#include "platform/errors.hpp"
#include "platform/posix/system_calls.hpp"

namespace genkwx::platform::posix {

namespace {

// `get(buffer, size)` sized by asking with none first, again while what is
// there grows meanwhile (ERANGE).
template <typename Get>
std::error_code read_sized(std::string& value, Get get) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return last_error();
        value.resize(static_cast<std::size_t>(size));
        // A second call with size 0 would only ask for the size again: a value grown to 5 bytes
        // meanwhile would come back as 5 zero bytes.
        if (size == 0) return {};
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE) return last_error();
    }
}

}  // namespace

std::error_code read_attributes(int file, attribute_list& attributes) {
    attributes.clear();
    std::string names;
    std::error_code error = read_sized(names, [file](char* buffer, std::size_t size) {
        return calls.list_attributes(file, buffer, size);
    });
    if (error) return keeps_none(error) ? std::error_code() : error;
    // Names come back to back, each ended by a zero byte: for "user.a" and "user.b", `at` goes 0,
    // 7, 14 and stops.
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        std::string value;
        error = read_sized(value, [file, &name](char* buffer, std::size_t size) {
            return calls.get_attribute(file, name.c_str(), buffer, size);
        });
        if (error) return error;
        attributes.emplace_back(name, value);
    }
    std::sort(attributes.begin(), attributes.end());
    return {};
}

namespace {

// has_attributes' answer: none, for certain.
bool known_to_have_none(int answer) {
    return answer == 0 || (answer < 0 && keeps_none(last_error()));
}

}  // namespace

bool same_attributes(int a, int b) {
    attribute_list theirs, ours;
    std::error_code error = read_attributes(a, theirs);
    if (!error) error = read_attributes(b, ours);
    if (!error) return theirs == ours;
    // Any other failure leaves the comparison open, so the files count as different.
    if (error.value() != ENOSYS) return false;
    return known_to_have_none(calls.has_attributes(a)) &&
           known_to_have_none(calls.has_attributes(b));
}

std::error_code copy_attributes(int from, int to) {
    attribute_list theirs, ours;
    if (const std::error_code error = read_attributes(from, theirs)) return error;
    if (const std::error_code error = read_attributes(to, ours)) return error;
    // One refusal does not stop the rest: the last failure is returned, and `to` may then be
    // partly changed.
    std::error_code failed;
    for (const auto& attribute : ours) {
        const bool wanted = std::any_of(theirs.begin(), theirs.end(), [&](const auto& a) {
            return a.first == attribute.first;
        });
        if (!wanted && calls.remove_attribute(to, attribute.first.c_str()) != 0) {
            failed = last_error();
        }
    }
    for (const auto& attribute : theirs) {
        // Name and value must both match to be skipped, so a differing value is set again.
        if (std::find(ours.begin(), ours.end(), attribute) != ours.end()) continue;
        if (calls.set_attribute(to, attribute.first.c_str(), attribute.second.data(),
                                attribute.second.size()) != 0) {
            failed = last_error();
        }
    }
    return failed;
}

}  // namespace genkwx::platform::posix
