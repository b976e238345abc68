# Packages made with CPack (`cpack` in the build folder):
#   Linux:   genkwx_<version>_<arch>.deb, the tool with its manual page,
#            completion, README and copyright; genkwx-dev_<version>_<arch>.deb,
#            the path and markup libraries, their headers, CMake package and
#            pkg-config files; and one genkwx-<version>-Linux-<processor>.tar.gz
#            of both. Configured with -DCMAKE_INSTALL_PREFIX=/usr, the libraries
#            go to Debian's multiarch folder (lib/x86_64-linux-gnu).
#   Windows: one .zip of both, bin/genkwx.exe with README and LICENSE beside.
#   Static:  from a musl build, genkwx-<version>-linux-<processor>-static.tar.gz,
#            the tool alone with its manual page, completion, README and LICENSE.

# Only for GenKWX's own build, not when another project takes it in.
if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(CPACK_PACKAGE_NAME genkwx)
set(CPACK_PACKAGE_VENDOR "The GenKWX authors")
set(CPACK_PACKAGE_CONTACT "${GENKWX_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# An archive names what it runs on (Windows: win64 says it already).
if(NOT WIN32)
    set(CPACK_PACKAGE_FILE_NAME
        "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "GenKWX tool")
# Each .deb takes its summary from the first line of its component's
# description; CPack puts a package-wide summary in front unless that is left
# at CPack's own default (the project description would be taken otherwise).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "convert text files into KWX markup
genkwx converts any text file into KWX markup, escaping the backslash and
the closing brace, and with --strict also spelling out every line-break run
and the indentation after it. It streams at close to the speed of a plain
copy, and a run that fails leaves the files as they were.")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "GenKWX libraries")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "GenKWX path helpers and markup converter (static libraries and headers)
The genkwx::paths library: full paths, separator rewriting, joining,
directory part, extension, folder creation, path decomposition and relative
paths on narrow strings. The genkwx::markup library: the converter from text
to KWX markup, over whole streams or fed in spans. With a CMake package
(find_package(genkwx)) and pkg-config modules (genkwx-paths, genkwx-markup).")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB TGZ)
endif()
# A fully static build (musl, cmake/toolchains/zig.cmake) ships the tool
# alone, in one archive that runs on any Linux of its processor:
# genkwx-<version>-linux-<processor>-static.tar.gz. Its libraries are left
# out: they were built against another C++ library than the user's.
if(GENKWX_FULLY_STATIC)
    set(CPACK_PACKAGE_FILE_NAME
        "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}-static")
    set(CPACK_GENERATOR TGZ)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/")
endif()
# One archive holds everything; the .deb packages split by component.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GENKWX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME genkwx)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION text)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME genkwx-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Depends from the libraries the binaries need (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's packages are for the target: its Debian architecture from
# the compiler's multiarch name. dpkg-shlibdeps knows only the packages
# installed for the build machine, so there Depends comes from the
# executable itself (cmake/debian/control.cmake).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT GENKWX_FULLY_STATIC)
    if(NOT CMAKE_LIBRARY_ARCHITECTURE)
        message(FATAL_ERROR "A cross build's packages need the compiler's multiarch name")
    endif()
    find_program(GENKWX_DPKG_ARCHITECTURE dpkg-architecture)
    if(GENKWX_DPKG_ARCHITECTURE)
        execute_process(
            COMMAND ${GENKWX_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
            OUTPUT_VARIABLE genkwx_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${genkwx_deb_arch})
    endif()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_GENKWX_DEPENDS_FROM_EXECUTABLE ON)
    set(CPACK_GENKWX_READELF ${CMAKE_READELF})
endif()
# The tool serves any architecture's programs; the development files of
# several architectures install side by side.
set(CPACK_GENKWX_MULTI_ARCH_genkwx foreign)
set(CPACK_GENKWX_MULTI_ARCH_genkwx-dev same)

# What Debian's policy asks beyond what CPack does (cmake/debian/*.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/control.cmake)
set(CPACK_GENKWX_DEBIAN_DIR ${GENKWX_DEBIAN_DIR})
set(CPACK_GENKWX_GZIP ${GENKWX_GZIP})
if(NOT WIN32 AND NOT APPLE AND CMAKE_OBJCOPY)
    set(CPACK_GENKWX_OBJCOPY ${CMAKE_OBJCOPY})
endif()

include(CPack)
