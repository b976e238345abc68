# Compile and link for another system with the Zig compiler's bundled clang,
# libc++ and C libraries (zig c++ -target ...). Set:
#   GENKWX_ZIG         the zig executable
#   GENKWX_ZIG_TARGET  PROCESSOR-SYSTEM[-ABI], one of aarch64-macos, x86_64-macos,
#                      x86_64-linux-musl, aarch64-linux-musl, aarch64-windows-gnu
# Linux with musl: every executable linked statically, so that it runs on any
# Linux as it comes; the tests run where the machine (or qemu-user) can.
# Passed on to the checks CMake compiles while it configures.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GENKWX_ZIG GENKWX_ZIG_TARGET)
if(NOT GENKWX_ZIG OR NOT GENKWX_ZIG_TARGET)
    message(FATAL_ERROR "Set GENKWX_ZIG (the zig executable) and GENKWX_ZIG_TARGET "
        "(for example aarch64-macos or x86_64-linux-musl)")
endif()
string(REPLACE "-" ";" genkwx_zig_parts ${GENKWX_ZIG_TARGET})
list(GET genkwx_zig_parts 0 genkwx_zig_processor)
list(GET genkwx_zig_parts 1 genkwx_zig_system)
set(CMAKE_SYSTEM_PROCESSOR ${genkwx_zig_processor})
if(genkwx_zig_system STREQUAL "macos")
    set(CMAKE_SYSTEM_NAME Darwin)
    if(genkwx_zig_processor STREQUAL "aarch64")
        set(CMAKE_SYSTEM_PROCESSOR arm64)
    endif()
    # Zig's macOS headers lack <sys/xattr.h>: zig-macos-headers/ declares the
    # calls, searched after the system's folders so that a real one wins.
    set(CMAKE_CXX_FLAGS_INIT "-idirafter ${CMAKE_CURRENT_LIST_DIR}/zig-macos-headers")
elseif(genkwx_zig_system STREQUAL "windows")
    set(CMAKE_SYSTEM_NAME Windows)
    set(genkwx_zig_machine x64)
    if(genkwx_zig_processor STREQUAL "aarch64")
        set(CMAKE_SYSTEM_PROCESSOR ARM64)
        set(genkwx_zig_machine arm64)
    endif()
    find_program(GENKWX_CVTRES NAMES llvm-cvtres llvm-cvtres-14 llvm-cvtres-15 llvm-cvtres-16 REQUIRED)
elseif(genkwx_zig_system STREQUAL "linux")
    set(CMAKE_SYSTEM_NAME Linux)
    set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
    set(GENKWX_FULLY_STATIC ON)
    # The host runs x86-64 programs itself, others under qemu-user; a static
    # program needs no -L for its libraries.
    if(NOT genkwx_zig_processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
        find_program(GENKWX_QEMU qemu-${genkwx_zig_processor})
        if(GENKWX_QEMU)
            set(CMAKE_CROSSCOMPILING_EMULATOR ${GENKWX_QEMU})
            set(GENKWX_TOOL_LAUNCHER ${GENKWX_QEMU} -0)
        endif()
    endif()
else()
    message(FATAL_ERROR "GENKWX_ZIG_TARGET ${GENKWX_ZIG_TARGET}: no system this file knows")
endif()

# CMake wants one program per tool; each wrapper is zig with its subcommand.
# The compiler's wrapper drops -Wl,-v, which CMake's compiler check passes and
# Zig's linker refuses. The resource compiler's puts -- before the source,
# which CMake passes last: its options begin with / as an absolute path does,
# so that a clone under /work took /w for an option. CMake archives a MinGW
# build's objects, and a .res in an archive is no object to the linker: LLVM's
# cvtres turns what zig rc makes into one.
set(genkwx_zig_wrappers ${CMAKE_BINARY_DIR}/zig-${GENKWX_ZIG_TARGET})
foreach(tool IN ITEMS c++ ar ranlib rc)
    set(filter "")
    set(command ${tool})
    if(tool STREQUAL "c++")
        set(filter "for a do shift; [ \"$a\" = -Wl,-v ] || set -- \"$@\" \"$a\"; done\n")
        set(command "c++ -target ${GENKWX_ZIG_TARGET}")
    elseif(tool STREQUAL "rc")
        string(CONCAT filter "n=$#\nout=\nfor a do shift; n=$((n - 1))\n"
            "  if [ \"$out\" = /fo ]; then out=$a; a=$a.res; fi\n"
            "  if [ \"$a\" = /fo ]; then out=/fo; fi\n"
            "  if [ $n = 0 ]; then set -- \"$@\" --; fi; set -- \"$@\" \"$a\"; done\n"
            "\"${GENKWX_ZIG}\" rc \"$@\" || exit\n"
            "exec \"${GENKWX_CVTRES}\" /nologo /machine:${genkwx_zig_machine} /out:\"$out\" \"$out.res\"\n")
        set(command "")
    endif()
    if(command STREQUAL "")
        file(WRITE ${genkwx_zig_wrappers}/${tool} "#!/bin/sh\n${filter}")
    else()
        file(WRITE ${genkwx_zig_wrappers}/${tool}
            "#!/bin/sh\n${filter}exec \"${GENKWX_ZIG}\" ${command} \"$@\"\n")
    endif()
    file(CHMOD ${genkwx_zig_wrappers}/${tool}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER ${genkwx_zig_wrappers}/c++)
set(CMAKE_AR ${genkwx_zig_wrappers}/ar CACHE FILEPATH "zig ar")
set(CMAKE_RANLIB ${genkwx_zig_wrappers}/ranlib CACHE FILEPATH "zig ranlib")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(CMAKE_RC_COMPILER ${genkwx_zig_wrappers}/rc)
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
