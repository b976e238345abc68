#pragma once

// The KWX markup stated a byte at a time, sharing nothing with the writer:
// the reference the writer's tests and the writer fuzzer compare it with.

#include <string>

namespace genkwx::testing {

inline const std::string model_strict_header = "\\format{strict=true}\n";

// What the writer must make of `input`: backslash and closing brace escaped;
// in strict mode the header, then before each line-break run a marker with an
// `n` for each LF in it, and after the indentation that follows a run a
// marker spelling it out (a space for a space, `t` for a tab).
inline std::string format_model(const std::string& input, bool strict) {
    std::string out = strict ? model_strict_header : "";
    const auto is_break = [](char c) { return c == '\r' || c == '\n'; };
    const auto is_indent = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    while (i < input.size()) {
        const char c = input[i];
        if (!is_break(c)) {
            if (c == '\\' || c == '}') out += '\\';
            out += c;
            ++i;
            continue;
        }
        std::string breaks, indent;
        while (i < input.size() && is_break(input[i])) breaks += input[i++];
        while (i < input.size() && is_indent(input[i])) indent += input[i++];
        if (strict) {
            out += "\\x{";
            for (const char b : breaks) {
                if (b == '\n') out += 'n';
            }
            out += '}';
        }
        out += breaks;
        if (!indent.empty()) {
            out += indent;
            if (strict) {
                out += "\\x{";
                for (const char b : indent) out += b == ' ' ? ' ' : 't';
                out += '}';
            }
        }
    }
    return out;
}

}  // namespace genkwx::testing
