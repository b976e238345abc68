# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the packages made. CPack writes
# no Multi-Arch field, so each .deb gets its own here (and a cross build's
# tool its Depends): the control file gains the lines and the package is
# packed again from the same files.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

# A cross build's Depends, read from the executable: the C library's package
# at the newest symbol version it asks for (what dpkg-shlibdeps would give
# from libc6's shlibs); any other library is a dependency it cannot name.
function(genkwx_depends_of executable result)
    execute_process(COMMAND "${CPACK_GENKWX_READELF}" --dynamic "${executable}"
        OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
    if(NOT needed)
        set(${result} "" PARENT_SCOPE)
        return()
    endif()
    foreach(library IN LISTS needed)
        if(NOT library MATCHES "\\[(libc|libm)\\.so\\.6\\]$|\\[ld-linux[^]]*\\]$")
            message(FATAL_ERROR "${executable} needs ${library}: no package known for it")
        endif()
    endforeach()
    execute_process(COMMAND "${CPACK_GENKWX_READELF}" --version-info "${executable}"
        OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" wanted "${versions}")
    set(newest 0)
    foreach(version IN LISTS wanted)
        string(REPLACE "Name: GLIBC_" "" version "${version}")
        if(version VERSION_GREATER newest)
            set(newest ${version})
        endif()
    endforeach()
    set(${result} "libc6 (>= ${newest})" PARENT_SCOPE)
endfunction()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND dpkg-deb --field "${package_file}" Package
        OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(multi_arch "${CPACK_GENKWX_MULTI_ARCH_${package}}")
    if(NOT multi_arch)
        message(FATAL_ERROR "No Multi-Arch value for package ${package}")
    endif()
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/multi-arch/${package}")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/multi-arch")
    execute_process(COMMAND dpkg-deb --raw-extract "${package_file}" "${tree}"
        COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${tree}/DEBIAN/control" control)
    set(fields "Multi-Arch: ${multi_arch}\n")
    if(CPACK_GENKWX_DEPENDS_FROM_EXECUTABLE AND EXISTS "${tree}/usr/bin/genkwx")
        genkwx_depends_of("${tree}/usr/bin/genkwx" depends)
        if(depends)
            string(APPEND fields "Depends: ${depends}\n")
        endif()
    endif()
    string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1${fields}"
        control "\n${control}")
    string(SUBSTRING "${control}" 1 -1 control)
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package_file}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
