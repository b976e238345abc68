#include <genkwx/paths.hpp>

#include "platform/separator.hpp"

namespace genkwx {

namespace {

// Digit value of a hexadecimal byte; 0 for every other byte, which still
// takes a position.
std::uint32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    return 0;
}

}  // namespace

int to_backslashes(std::string& path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return 0;
}

std::string to_forward_slashes(const std::string& path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

std::string combine_paths(const std::string& base, const std::string& relative) {
    if (base.empty()) return relative;
    // One byte is never absolute, not even a lone separator.
    const bool absolute = relative.size() >= 2 &&
                          (is_separator(relative[0]) || relative[1] == ':');
    std::string result;
    if (absolute) {
        result = relative;
    } else {
        result.reserve(base.size() + 1 + relative.size());
        result = base;
        if (!is_separator(base.back())) result += '\\';
        result += relative;
    }
    to_backslashes(result);
    return result;
}

std::string directory_part(const std::string& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (is_separator(path[i])) return path.substr(0, i);
    }
    return std::string();
}

std::string extension_of(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string();
    return path.substr(dot + 1);  // empty when the dot is the last byte
}

std::uint32_t parse_hex(const std::string& text) {
    std::uint32_t value = 0;
    for (const char c : text) {
        value = (value << 4) | hex_digit(c);  // bits past 31 drop off
    }
    return value;
}

}  // namespace genkwx
