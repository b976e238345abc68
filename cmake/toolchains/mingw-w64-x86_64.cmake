# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the posix
# thread model, which std::thread and friends need). Its tests run under Wine
# (cmake/cross-windows-tests.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GENKWX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GENKWX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GENKWX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${GENKWX_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${GENKWX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Package configs also from CMAKE_PREFIX_PATH as given, so that a Windows
# build installed into some prefix can be found by a project built with this
# file (find_package(genkwx) with -DCMAKE_PREFIX_PATH=<prefix>).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
