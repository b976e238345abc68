#pragma once

// The one byte test that both the path library and the tool's file services
// make: header-only, so that neither links the other for it.

namespace genkwx {

// Both separate path names on input, on every platform.
constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace genkwx
