# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the files staged for each
# package generator, before they are packed.
#
# Every Linux package: the compilers' .comment notes stripped from the
# executable and the static libraries; they name the build machine's tools
# and nothing reads them.
# The .deb packages, as Debian's policy asks: each package's documentation
# folder holds its machine-readable copyright and its changelog, both
# compressed where due; the README compressed; no second copy of the license.

if(CPACK_GENKWX_OBJCOPY)
    file(GLOB_RECURSE genkwx_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
    list(FILTER genkwx_staged INCLUDE REGEX "/bin/[^/]+$|\\.a$")
    foreach(file IN LISTS genkwx_staged)
        execute_process(COMMAND "${CPACK_GENKWX_OBJCOPY}" --remove-section=.comment "${file}"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" upper)
    set(docs "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    file(MAKE_DIRECTORY "${docs}")
    file(REMOVE "${docs}/LICENSE")
    if(EXISTS "${docs}/README.md")
        execute_process(COMMAND "${CPACK_GENKWX_GZIP}" -9 -n -f "${docs}/README.md"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(COPY "${CPACK_GENKWX_DEBIAN_DIR}/copyright" "${CPACK_GENKWX_DEBIAN_DIR}/changelog.gz"
        DESTINATION "${docs}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
