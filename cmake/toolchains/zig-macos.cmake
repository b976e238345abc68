# macOS through the Zig compiler: GENKWX_ZIG_TARGET aarch64-macos or
# x86_64-macos (see zig.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
