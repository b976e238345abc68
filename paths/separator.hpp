#pragma once

// Internal to the path library and the platform code beside it.

namespace genkwx {

// Both separate path names on input, on every platform.
constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace genkwx
