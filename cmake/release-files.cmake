# What comes with the executable and the libraries: README and license, the
# manual page, and pkg-config files for builds that do not use CMake.

# Windows users look for README and LICENSE beside bin/, not under share/.
if(WIN32)
    set(GENKWX_DOC_DIR .)
else()
    set(GENKWX_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES README.md LICENSE DESTINATION ${GENKWX_DOC_DIR} COMPONENT runtime)

if(NOT WIN32)
    # Debian looks for each package's license under this name.
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/genkwx
        RENAME copyright COMPONENT runtime)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/genkwx-dev
        RENAME copyright COMPONENT development)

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
configure_file(cmake/genkwx-paths.pc.in ${CMAKE_CURRENT_BINARY_DIR}/genkwx-paths.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/genkwx-paths.pc
    DESTINATION ${genkwx_pc_dir} COMPONENT development)
configure_file(cmake/genkwx-markup.pc.in ${CMAKE_CURRENT_BINARY_DIR}/genkwx-markup.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/genkwx-markup.pc
    DESTINATION ${genkwx_pc_dir} COMPONENT development)
