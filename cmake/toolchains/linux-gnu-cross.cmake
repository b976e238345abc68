# Shared part of the toolchain files for Linux targets built with Debian's
# cross compilers (g++-TRIPLET). The including file sets GENKWX_CROSS_TRIPLET,
# GENKWX_CROSS_PROCESSOR and GENKWX_CROSS_QEMU (the qemu-user program).
#
# Without binfmt_misc the host kernel cannot start the target's programs, so
# CTest starts each test program under qemu-user, and the tests start the tool
# through GENKWX_TOOL_LAUNCHER: that command, followed by the argv[0] the tool
# is to see, then its path and arguments.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${GENKWX_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${GENKWX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${GENKWX_CROSS_TRIPLET}-g++)

set(GENKWX_CROSS_SYSROOT /usr/${GENKWX_CROSS_TRIPLET})
list(APPEND CMAKE_FIND_ROOT_PATH ${GENKWX_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(GENKWX_QEMU ${GENKWX_CROSS_QEMU})
if(GENKWX_QEMU)
    # -L: the target's dynamic loader and libraries.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GENKWX_QEMU} -L ${GENKWX_CROSS_SYSROOT})
    set(GENKWX_TOOL_LAUNCHER ${CMAKE_CROSSCOMPILING_EMULATOR} -0)
endif()
