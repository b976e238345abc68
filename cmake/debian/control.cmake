# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the packages made. CPack writes
# no Multi-Arch field, so each .deb gets its own here: the control file gains
# the line and the package is packed again from the same files.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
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
    string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1Multi-Arch: ${multi_arch}\n"
        control "\n${control}")
    string(SUBSTRING "${control}" 1 -1 control)
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package_file}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
