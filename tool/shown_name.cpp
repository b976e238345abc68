#include "tool/shown_name.hpp"

namespace genkwx {

namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The C1 controls (U+0080 to U+009F) as UTF-8 writes them: C2 80 to C2 9F.
// A terminal that reads UTF-8 takes them as controls too (U+009B is CSI).
bool is_c1_control(const std::string& name, std::size_t i) {
    return static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
           static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(name[i + 1]) <= 0x9F;
}

bool needs_quoting(const std::string& name) {
    if (name.compare(0, 2, "$'") == 0) return true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (is_control(static_cast<unsigned char>(name[i])) || is_c1_control(name, i)) return true;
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

// Two digits at most are read, so a digit after it stays a digit.
void append_hex(std::string& shown, unsigned char byte) {
    static const char hex[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += hex[byte >> 4];
    shown += hex[byte & 0x0F];
}

}  // namespace

std::string shown_name(const std::string& name) {
    // An empty name would vanish from its message; quoted, it is seen.
    if (name.empty()) return "''";
    if (!needs_quoting(name)) return name;
    std::string shown = "$'";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            shown += '\\';
            shown += c;
        } else if (const char letter = escape_letter(byte); letter != 0) {
            shown += '\\';
            shown += letter;
        } else if (is_control(byte)) {
            append_hex(shown, byte);
        } else if (is_c1_control(name, i)) {
            append_hex(shown, byte);
            append_hex(shown, static_cast<unsigned char>(name[++i]));
        } else {
            shown += c;
        }
    }
    shown += '\'';
    return shown;
}

}  // namespace genkwx
