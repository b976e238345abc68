# What comes with the executable and the libraries: README and license, the
# manual page and completion (with the tool), and pkg-config files for builds
# that do not use CMake.

# Windows users look for README and LICENSE beside bin/, not under share/.
if(WIN32)
    set(GENKWX_DOC_DIR .)
else()
    set(GENKWX_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES README.md LICENSE DESTINATION ${GENKWX_DOC_DIR} COMPONENT runtime)

if(GENKWX_BUILD_TOOL AND NOT WIN32)
    # Compressed without name or time stamp, as manual pages are on Debian
    # and most systems that have them; man reads either form.
    set(genkwx_man ${CMAKE_CURRENT_BINARY_DIR}/doc/genkwx.1)
    configure_file(doc/genkwx.1.in ${genkwx_man} @ONLY)
    find_program(GENKWX_GZIP gzip)
    mark_as_advanced(GENKWX_GZIP)
    if(GENKWX_GZIP)
        execute_process(COMMAND ${GENKWX_GZIP} -9 -n -c ${genkwx_man}
            OUTPUT_FILE ${genkwx_man}.gz COMMAND_ERROR_IS_FATAL ANY)
        set(genkwx_man ${genkwx_man}.gz)
    endif()
    install(FILES ${genkwx_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# Relocatable: the prefix is found from the file's own place, so the same file
# serves the packages, an unpacked archive and any install prefix.
set(genkwx_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${genkwx_pc_dir}")
    set(GENKWX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
    string(REGEX REPLACE "[^/]+" ".." genkwx_up "${genkwx_pc_dir}")
    set(GENKWX_PC_PREFIX "\${pcfiledir}/${genkwx_up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(GENKWX_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(GENKWX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
set(GENKWX_PC_SYSTEM_LIBS "")
if(WIN32)
    set(GENKWX_PC_SYSTEM_LIBS " -lshell32")  # SHGetSpecialFolderPathA
endif()
set(GENKWX_PC_LIBS_PRIVATE "")
if(GENKWX_CXX_STANDARD_LIBRARY)
    set(GENKWX_PC_LIBS_PRIVATE "Libs.private: -l${GENKWX_CXX_STANDARD_LIBRARY}")
endif()
configure_file(cmake/genkwx-paths.pc.in ${CMAKE_CURRENT_BINARY_DIR}/genkwx-paths.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/genkwx-paths.pc
    DESTINATION ${genkwx_pc_dir} COMPONENT development)
configure_file(cmake/genkwx-markup.pc.in ${CMAKE_CURRENT_BINARY_DIR}/genkwx-markup.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/genkwx-markup.pc
    DESTINATION ${genkwx_pc_dir} COMPONENT development)

# For the .deb packages (cmake/debian/stage.cmake puts them in place): the
# license in Debian's machine-readable copyright format, made from LICENSE,
# and the changelog, compressed. The changelog's newest entry must be this
# version.
set(GENKWX_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog genkwx_changelog_top LIMIT_COUNT 1)
if(NOT genkwx_changelog_top MATCHES "^genkwx \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog begins with '${genkwx_changelog_top}'; "
        "its newest entry must be version ${PROJECT_VERSION}")
endif()
if(NOT WIN32 AND GENKWX_GZIP)
    file(MAKE_DIRECTORY ${GENKWX_DEBIAN_DIR})
    execute_process(COMMAND ${GENKWX_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
        OUTPUT_FILE ${GENKWX_DEBIAN_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE genkwx_license_lines)
set(genkwx_license_text "")
set(genkwx_copyright "")
foreach(line IN LISTS genkwx_license_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(genkwx_copyright "${CMAKE_MATCH_1}")
    elseif(genkwx_copyright AND NOT (genkwx_license_text STREQUAL "" AND line STREQUAL ""))
        if(line STREQUAL "")
            string(APPEND genkwx_license_text " .\n")
        else()
            string(APPEND genkwx_license_text " ${line}\n")
        endif()
    endif()
endforeach()
if(NOT genkwx_copyright OR NOT genkwx_license_text)
    message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the license text")
endif()
file(CONFIGURE OUTPUT ${GENKWX_DEBIAN_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: GenKWX
Upstream-Contact: @GENKWX_MAINTAINER@

Files: *
Copyright: @genkwx_copyright@
License: Expat
@genkwx_license_text@" @ONLY)

# Completion of the options and file names, where bash-completion and zsh
# look for it. Debian's zsh reads packages' completions from vendor-completions;
# zsh elsewhere reads site-functions.
if(GENKWX_BUILD_TOOL AND NOT WIN32)
    install(FILES completion/genkwx.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME genkwx COMPONENT runtime)
    if(EXISTS /etc/debian_version AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
        set(genkwx_zsh_default vendor-completions)
    else()
        set(genkwx_zsh_default site-functions)
    endif()
    set(GENKWX_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/zsh/${genkwx_zsh_default} CACHE PATH
        "Where zsh completion functions go, under the prefix")
    install(FILES completion/_genkwx DESTINATION ${GENKWX_ZSH_COMPLETION_DIR} COMPONENT runtime)
endif()
