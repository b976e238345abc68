# Tests of a Windows build made on another system: every test program runs
# under Wine (GoogleTest comes from cmake/googletest-from-source.cmake).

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
