# Compile and link for macOS on another system with the Zig compiler's
# bundled clang, libc++ and macOS headers (zig c++ -target ...). Nothing built
# here runs on the build machine. Set:
#   GENKWX_ZIG         the zig executable
#   GENKWX_ZIG_TARGET  aarch64-macos or x86_64-macos
set(CMAKE_SYSTEM_NAME Darwin)
# Passed on to the checks CMake compiles while it configures.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GENKWX_ZIG GENKWX_ZIG_TARGET)
if(NOT GENKWX_ZIG OR NOT GENKWX_ZIG_TARGET)
    message(FATAL_ERROR "Set GENKWX_ZIG (the zig executable) and GENKWX_ZIG_TARGET "
        "(aarch64-macos or x86_64-macos)")
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${GENKWX_ZIG_TARGET})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CMAKE_SYSTEM_PROCESSOR arm64)
endif()

# CMake wants one program per tool; each wrapper is zig with its subcommand.
# The compiler's wrapper drops -Wl,-v, which CMake's compiler check passes and Zig's
# linker refuses.
set(genkwx_zig_wrappers ${CMAKE_BINARY_DIR}/zig-${GENKWX_ZIG_TARGET})
foreach(tool IN ITEMS c++ ar ranlib)
    if(tool STREQUAL "c++")
        set(filter "for a do shift; [ \"$a\" = -Wl,-v ] || set -- \"$@\" \"$a\"; done\n")
        set(command "c++ -target ${GENKWX_ZIG_TARGET}")
    else()
        set(filter "")
        set(command ${tool})
    endif()
    file(WRITE ${genkwx_zig_wrappers}/${tool}
        "#!/bin/sh\n${filter}exec \"${GENKWX_ZIG}\" ${command} \"$@\"\n")
    file(CHMOD ${genkwx_zig_wrappers}/${tool}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER ${genkwx_zig_wrappers}/c++)
set(CMAKE_AR ${genkwx_zig_wrappers}/ar CACHE FILEPATH "zig ar")
set(CMAKE_RANLIB ${genkwx_zig_wrappers}/ranlib CACHE FILEPATH "zig ranlib")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
