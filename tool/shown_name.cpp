#include "tool/shown_name.hpp"

namespace genkwx {

namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool needs_quoting(const std::string& name) {
    if (name.compare(0, 2, "$'") == 0) return true;
    for (const char c : name) {
        if (is_control(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

// The letter of a C-style escape both shells read inside $'...', or 0.
char escape_letter(unsigned char byte) {
    switch (byte) {
        case 0x07: return 'a';
        case 0x08: return 'b';
        case 0x09: return 't';
        case 0x0A: return 'n';
        case 0x0B: return 'v';
        case 0x0C: return 'f';
        case 0x0D: return 'r';
        case 0x1B: return 'e';
        default: return 0;
    }
}

}  // namespace

std::string shown_name(const std::string& name) {
    if (!needs_quoting(name)) return name;
    static const char hex[] = "0123456789ABCDEF";
    std::string shown = "$'";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            shown += '\\';
            shown += c;
        } else if (const char letter = escape_letter(byte); letter != 0) {
            shown += '\\';
            shown += letter;
        } else if (is_control(byte)) {
            // Two digits at most are read, so a digit after it stays a digit.
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    shown += '\'';
    return shown;
}

}  // namespace genkwx
