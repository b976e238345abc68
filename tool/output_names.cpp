/*
 * Turns an input's name into the place of its output below some folder, as a list of folders and a
 * base name. place_of() splits the name, output_name() joins the place to a folder, and
 * place_key() reduces it to a number.
 */
#include "tool/output_names.hpp"

#include "platform/files.hpp"

namespace genkwx {

namespace {
constexpr char extension[] = ".kwx";
}  // namespace

// Empty parts and "." are dropped, so "a//./b.txt" gives the folder "a" and the base name
// "b.txt.kwx". A refusal leaves `place` empty.
place_refusal place_of(const std::string& name, output_place& place) {
    place.folders.clear();
    place.base_name.clear();
    std::vector<std::string> names;
    // Starting behind the root makes an absolute name relative, so its output also lands under the
    // folder.
    std::size_t i = platform::root_length(name);
    while (i < name.size()) {
        std::size_t end = i;
        while (end < name.size() && !platform::separates_names(name[end])) ++end;
        std::string part = name.substr(i, end - i);
        // Would lead out of the output folder.
        if (part == "..") return place_refusal::parent;
        if (!part.empty() && part != ".") names.push_back(std::move(part));
        i = end + 1;
    }
    if (names.empty()) return place_refusal::no_name;
    place.base_name = names.back() + extension;
    names.pop_back();
    place.folders = std::move(names);
    return place_refusal::none;
}

char joining_separator() {
    // Where a backslash separates names, it is the system's own.
    return platform::separates_names('\\') ? '\\' : '/';
}

std::string output_name(const std::string& folder, const output_place& place) {
    const char separator = joining_separator();
    std::string name = folder;
    if (!name.empty() && !platform::separates_names(name.back())) name += separator;
    for (const std::string& part : place.folders) {
        name += part;
        name += separator;
    }
    return name + place.base_name;
}

// Equal places give equal keys, but different places may share one, so a match alone proves
// nothing.
std::uint64_t place_key(const output_place& place) {
    // FNV-1a, each name ended by a byte no name holds.
    std::uint64_t hash = 14695981039346656037ULL;
    const auto add = [&hash](const std::string& part) {
        for (const char c : part) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ULL;
        }
        // The XOR with zero changes nothing; the multiplication marks the end, so that "a",
        // "b.kwx" and "ab.kwx" feed different bytes.
        hash ^= 0;
        hash *= 1099511628211ULL;
    };
    for (const std::string& part : place.folders) add(part);
    add(place.base_name);
    return hash;
}

}  // namespace genkwx
