# Tests of a Windows build made on another system: GoogleTest built from
# source with the cross compiler, every test program run under Wine.

set(GENKWX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources, built with the cross compiler")
if(NOT EXISTS ${GENKWX_GOOGLETEST_SOURCE}/googletest/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest sources not found in ${GENKWX_GOOGLETEST_SOURCE} "
        "(Debian: apt-get install googletest), or set GENKWX_GOOGLETEST_SOURCE")
endif()
# Built here directly rather than through its own project, which would also
# want a C compiler for the target.
set(genkwx_gtest_root ${GENKWX_GOOGLETEST_SOURCE}/googletest)
add_library(genkwx_gtest STATIC ${genkwx_gtest_root}/src/gtest-all.cc)
target_include_directories(genkwx_gtest
    SYSTEM PUBLIC ${genkwx_gtest_root}/include
    PRIVATE ${genkwx_gtest_root})
target_compile_features(genkwx_gtest PUBLIC cxx_std_17)
add_library(genkwx_gtest_main STATIC ${genkwx_gtest_root}/src/gtest_main.cc)
target_link_libraries(genkwx_gtest_main PUBLIC genkwx_gtest)
add_library(GTest::gtest ALIAS genkwx_gtest)
add_library(GTest::gtest_main ALIAS genkwx_gtest_main)

if(NOT CMAKE_HOST_WIN32)
    # CTest starts every test program through Wine, with or without the
    # toolchain file. wine64 is the loader of Debian's wine64 package; plain
    # "wine" picks the right loader elsewhere.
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
