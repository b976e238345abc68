// Fuzz target for the path text operations, decompose_path and
// relative_path. The input is split at its first line feed into two path
// texts (without one, both are the whole input); every operation runs on
// each, and its result is checked against properties that hold for every
// input rather than against a second implementation.

#include <genkwx/paths.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void show(const char* label, const std::string& s) {
    std::fprintf(stderr, "%s (%zu bytes):", label, s.size());
    for (const char c : s) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b = "",
                       const std::string& got = "") {
    std::fprintf(stderr, "paths_fuzzer: %s\n", what);
    show("argument", a);
    show("second argument", b);
    show("result", got);
    std::abort();
}

#define EXPECT(cond, ...) \
    do {                  \
        if (!(cond)) fail(#cond, __VA_ARGS__); \
    } while (false)

// The same bytes with every '/' made '\' by hand, to compare against.
std::string backslashed(std::string s) {
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

void check_separators(const std::string& s) {
    const std::string forward = genkwx::to_forward_slashes(s);
    EXPECT(forward.size() == s.size(), s, "", forward);
    EXPECT(forward.find('\\') == std::string::npos, s, "", forward);
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT(forward[i] == (s[i] == '\\' ? '/' : s[i]), s, "", forward);
    }

    std::string back = s;
    EXPECT(genkwx::to_backslashes(back) == 0, s, "", back);
    EXPECT(back.size() == s.size(), s, "", back);
    EXPECT(back.find('/') == std::string::npos, s, "", back);
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT(back[i] == (s[i] == '/' ? '\\' : s[i]), s, "", back);
    }

    // Both directions agree on which bytes are separators.
    std::string round = forward;
    genkwx::to_backslashes(round);
    EXPECT(round == back, s, "", round);
}

void check_combine(const std::string& base, const std::string& relative) {
    const std::string joined = genkwx::combine_paths(base, relative);
    if (base.empty()) {
        EXPECT(joined == relative, base, relative, joined);
        return;
    }
    EXPECT(joined.find('/') == std::string::npos, base, relative, joined);
    const bool absolute =
        relative.size() >= 2 && (is_separator(relative[0]) || relative[1] == ':');
    if (absolute) {
        EXPECT(joined == backslashed(relative), base, relative, joined);
        return;
    }
    // base, at most one inserted backslash, relative: nothing dropped,
    // nothing resolved.
    EXPECT(starts_with(joined, backslashed(base)), base, relative, joined);
    EXPECT(ends_with(joined, backslashed(relative)), base, relative, joined);
    const std::size_t gap = joined.size() - base.size() - relative.size();
    EXPECT(gap == (is_separator(base.back()) ? 0u : 1u), base, relative, joined);
    if (gap == 1) EXPECT(joined[base.size()] == '\\', base, relative, joined);
}

void check_directory_part(const std::string& s) {
    const std::string dir = genkwx::directory_part(s);
    const std::size_t last = s.find_last_of("\\/");
    if (last == std::string::npos) {
        EXPECT(dir.empty(), s, "", dir);
        return;
    }
    // Everything before the last separator, unchanged.
    EXPECT(starts_with(s, dir), s, "", dir);
    EXPECT(dir.size() == last, s, "", dir);
}

void check_extension(const std::string& s) {
    const std::string ext = genkwx::extension_of(s);
    EXPECT(ends_with(s, ext), s, "", ext);
    EXPECT(ext.find('.') == std::string::npos, s, "", ext);
    if (!ext.empty()) {
        EXPECT(s[s.size() - ext.size() - 1] == '.', s, "", ext);
    } else {
        EXPECT(s.empty() || s.find('.') == std::string::npos || s.back() == '.', s, "", ext);
    }
}

void check_parse_hex(const std::string& s) {
    const std::uint32_t value = genkwx::parse_hex(s);
    // Only the last eight positions count, and a byte that is not a digit
    // stands for 0: strtoul on that rewritten tail must agree.
    std::string tail = s.size() > 8 ? s.substr(s.size() - 8) : s;
    for (char& c : tail) {
        if (!is_hex_digit(c)) c = '0';
    }
    const unsigned long expected = tail.empty() ? 0 : std::strtoul(tail.c_str(), nullptr, 16);
    if (value != expected) {
        char got[16];
        std::snprintf(got, sizeof got, "%08x", static_cast<unsigned>(value));
        fail("parse_hex differs from strtoul on the last eight positions", s, tail, got);
    }
}

std::string describe(const genkwx::path_parts& p) {
    std::string d = "drive=";
    d += p.drive;
    d += p.rooted ? " rooted" : "";
    d += p.network ? " network" : "";
    for (const std::string& c : p.components) d += " [" + c + "]";
    return d;
}

void check_decompose(const std::string& s, const std::string& other) {
    // A record that held another decomposition, and fields no decomposition
    // sets together, must keep nothing of it.
    genkwx::path_parts parts;
    genkwx::decompose_path(other, parts);
    parts.drive = 'Q';
    parts.rooted = true;
    parts.network = true;
    parts.components.push_back("stale");
    EXPECT(genkwx::decompose_path(s, parts) == 0, s, "", describe(parts));

    genkwx::path_parts fresh;
    genkwx::decompose_path(s, fresh);
    EXPECT(fresh.drive == parts.drive && fresh.rooted == parts.rooted &&
               fresh.network == parts.network && fresh.components == parts.components,
           s, describe(fresh), describe(parts));

    const bool has_drive = s.size() >= 2 && s[1] == ':';
    const bool network = s.size() >= 2 && is_separator(s[0]) && is_separator(s[1]);
    EXPECT(parts.drive == (has_drive ? s[0] : '\0'), s, "", describe(parts));
    EXPECT(parts.network == network, s, "", describe(parts));
    EXPECT(parts.rooted == (has_drive || (!s.empty() && is_separator(s[0]))), s, "",
           describe(parts));

    for (const std::string& c : parts.components) {
        EXPECT(!c.empty(), s, "", describe(parts));
        EXPECT(c.find_first_of("\\/") == std::string::npos, s, "", describe(parts));
    }

    // The names, joined by one backslash, are the text after the drive prefix
    // with each run of separators folded to one and none at either end; so
    // they appear in the input in order and no byte of a name is lost. The
    // names start right after the colon ("X:name" keeps its name whole),
    // except when the drive byte is itself a separator: then the root rule
    // wins and the colon is read as a name.
    const bool skip_drive = has_drive && !is_separator(s[0]);
    std::string joined;
    for (std::size_t i = 0; i < parts.components.size(); ++i) {
        if (i != 0) joined += '\\';
        joined += parts.components[i];
    }
    std::string folded;
    for (std::size_t i = skip_drive ? 2 : 0; i < s.size(); ++i) {
        if (!is_separator(s[i])) {
            folded += s[i];
        } else if (!folded.empty() && folded.back() != '\\') {
            folded += '\\';
        }
    }
    if (!folded.empty() && folded.back() == '\\') folded.pop_back();
    EXPECT(joined == folded, s, folded, joined);
}

void check_relative(const std::string& from_text, const std::string& to_text) {
    const std::string prior = "prior\\";
    std::string from = from_text;
    std::string to = to_text;
    std::string out = prior;
    const int rc = genkwx::relative_path(from, to, out);
    EXPECT(rc == 0 || rc == 1, from_text, to_text, out);
    // Both arguments are left in their full forms whatever the result.
    EXPECT(from == genkwx::full_path(from_text), from_text, to_text, from);
    EXPECT(to == genkwx::full_path(to_text), from_text, to_text, to);
    if (rc == 1) {
        EXPECT(out == prior, from_text, to_text, out);
        return;
    }
    EXPECT(starts_with(out, prior), from_text, to_text, out);
    const std::string rel = out.substr(prior.size());
    EXPECT(rel.find('/') == std::string::npos, from_text, to_text, rel);

    // Climbing comes first, then names, none of them empty.
    std::size_t i = 0;
    while (rel.compare(i, 3, "..\\") == 0) i += 3;
    const std::string down = rel.substr(i);
    EXPECT(down.empty() || (down.front() != '\\' && down.back() != '\\' &&
                            down.find("\\\\") == std::string::npos),
           from_text, to_text, rel);
    if (from == to) EXPECT(rel.empty(), from_text, to_text, rel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string a = split == std::string::npos ? input : input.substr(0, split);
    const std::string b = split == std::string::npos ? input : input.substr(split + 1);

    for (const std::string* s : {&a, &b}) {
        check_separators(*s);
        check_directory_part(*s);
        check_extension(*s);
        check_parse_hex(*s);
    }
    check_decompose(a, b);
    check_decompose(b, a);
    check_combine(a, b);
    check_combine(b, a);
    check_combine(std::string(), a);
    check_relative(a, b);
    return 0;
}
