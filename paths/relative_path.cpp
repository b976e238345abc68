#include <genkwx/paths.hpp>

#include <cstddef>

#include "platform/separator.hpp"

namespace genkwx {

int decompose_path(std::string path, path_parts& parts) {
    parts.drive = '\0';
    parts.rooted = false;
    parts.network = false;
    parts.components.clear();
    if (path.empty()) return 0;

    std::size_t start = 0;
    if (path.size() >= 2) {
        if (path[1] == ':') {
            parts.drive = path[0];
            parts.rooted = true;
            // Start right after the colon: a root separator there is skipped
            // by the scan below, and in "X:name" the name stays whole.
            start = 2;
        } else if (is_separator(path[0]) && is_separator(path[1])) {
            parts.network = true;
            start = 2;
        }
    }
    if (is_separator(path[0])) {
        parts.rooted = true;
        if (!parts.network) start = 1;
    }

    std::string name;
    for (std::size_t i = start; i < path.size(); ++i) {
        if (is_separator(path[i])) {
            if (!name.empty()) {
                parts.components.push_back(name);
                name.clear();
            }
        } else {
            name += path[i];
        }
    }
    if (!name.empty()) parts.components.push_back(name);
    return 0;
}

int relative_path(std::string& from, std::string& to, std::string& out) {
    from = full_path(from);
    to = full_path(to);
    // No absolute form means nothing to measure from; decomposing "" would
    // pass for a path with no names and give a wrong answer as a success.
    if (from.empty() || to.empty()) return 1;

    path_parts a;
    path_parts b;
    decompose_path(from, a);
    decompose_path(to, b);

    if (a.drive != b.drive) return 1;
    if (a.network != b.network) return 1;
    if (a.network) {
        if (a.components.size() < 2 || b.components.size() < 2) return 1;
        if (a.components[0] != b.components[0]) return 1;  // server
        if (a.components[1] != b.components[1]) return 1;  // share
    }

    std::size_t common = 0;
    while (common < a.components.size() && common < b.components.size() &&
           a.components[common] == b.components[common]) {
        ++common;
    }

    std::string relative;
    for (std::size_t i = common; i < a.components.size(); ++i) relative += "..\\";
    for (std::size_t i = common; i < b.components.size(); ++i) {
        if (i > common) relative += '\\';
        relative += b.components[i];
    }
    out += relative;
    return 0;
}

}  // namespace genkwx
