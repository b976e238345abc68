# Resources of the Windows executables, compiled through CMake's RC language
# (windres with mingw, rc with MSVC).
enable_language(RC)

set(GENKWX_MANIFEST ${PROJECT_SOURCE_DIR}/tool/windows/genkwx.manifest)

# The version resource wants four numbers; parts the project leaves out are 0.
set(GENKWX_VERSION_NUMBERS "")
foreach(part MAJOR MINOR PATCH TWEAK)
    set(number "${PROJECT_VERSION_${part}}")
    if(number STREQUAL "")
        set(number 0)
    endif()
    list(APPEND GENKWX_VERSION_NUMBERS ${number})
endforeach()
string(REPLACE ";" "," GENKWX_VERSION_NUMBERS "${GENKWX_VERSION_NUMBERS}")

# MSVC's linker would add a manifest of its own beside the one in the resources.
function(genkwx_own_manifest target)
    if(MSVC)
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
endfunction()

# The tool: manifest and version resource.
function(genkwx_windows_resources target)
    configure_file(${PROJECT_SOURCE_DIR}/tool/windows/genkwx.rc.in
        ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    genkwx_own_manifest(${target})
endfunction()

# Test programs hand UTF-8 names to the narrow calls as the tool does, so
# they run with the tool's manifest too.
function(genkwx_windows_manifest target)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc
        CONTENT "1 24 \"@GENKWX_MANIFEST@\"\n" @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
    genkwx_own_manifest(${target})
endfunction()
