# Tests of a Windows build made on another system: GoogleTest built from
# source with the cross compiler, every test program run under Wine.

set(GENKWX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources, built with the cross compiler")
if(NOT EXISTS ${GENKWX_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${GENKWX_GOOGLETEST_SOURCE} "
        "(Debian: apt-get install googletest), or set GENKWX_GOOGLETEST_SOURCE")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${GENKWX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(NOT CMAKE_HOST_WIN32)
    # A configure without the toolchain file still runs its tests under Wine.
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        find_program(GENKWX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
        if(GENKWX_WINE)
            set(CMAKE_CROSSCOMPILING_EMULATOR ${GENKWX_WINE})
        endif()
    endif()
    # The tests start the tool as a Windows process, which reaches the build
    # tree through the drive that Wine maps to the Unix root.
    set(GENKWX_WINE_ROOT_DRIVE "Z:" CACHE STRING "Wine's drive for the Unix root folder")
    set(GENKWX_TOOL_PATH_PREFIX ${GENKWX_WINE_ROOT_DRIVE})
endif()
