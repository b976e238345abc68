# The markup writer's kernels. A kernel is its source file and one line:
#
#   genkwx_add_kernel(NAME [CONDITION <if() arguments>...] SOURCES <files>...)
#
# in markup/CMakeLists.txt, best first. Where the condition holds, its
# sources join genkwx_markup and its entry, `detail::kernels::NAME::entry`
# (made with make_kernel), joins the list; genkwx_write_kernel_list then
# writes the list that markup/kernels/list.cpp takes. The last kernel
# registered is the one every processor runs.

# The vector kernels follow the compiler's target, which need not be the
# host's processor (a cross compiler, or -m32 on x86-64). SSE2 is part of
# every x86-64 processor and NEON of every AArch64 one.
include(CheckCXXSourceCompiles)
function(genkwx_check_target variable condition)
    check_cxx_source_compiles("
        #if !(${condition})
        #error other target
        #endif
        int main() { return 0; }" ${variable})
endfunction()
genkwx_check_target(GENKWX_TARGET_X86_64 "defined(__x86_64__) || defined(_M_X64)")
# The NEON kernel reads its lanes as little-endian words: big-endian AArch64
# gets the scalar one.
genkwx_check_target(GENKWX_TARGET_AARCH64_LE
    "(defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_M_ARM64)")

function(genkwx_add_kernel name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CONDITION;SOURCES")
    if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "genkwx_add_kernel(${name}): SOURCES <files>..., and nothing else but CONDITION")
    endif()
    if(arg_CONDITION)
        if(NOT (${arg_CONDITION}))
            return()
        endif()
    endif()
    target_sources(genkwx_markup PRIVATE ${arg_SOURCES})
    set_property(TARGET genkwx_markup APPEND PROPERTY GENKWX_KERNELS ${name})
endfunction()

# Writes the list of the kernels registered for `target`, and the kernel a
# measurement build pins (GENKWX_KERNEL), which must be one of them.
function(genkwx_write_kernel_list target)
    get_property(names TARGET ${target} PROPERTY GENKWX_KERNELS)
    if(NOT names)
        message(FATAL_ERROR "No markup kernel registered")
    endif()
    if(GENKWX_KERNEL AND NOT GENKWX_KERNEL IN_LIST names)
        message(FATAL_ERROR "GENKWX_KERNEL=${GENKWX_KERNEL}: this build's kernels are ${names}")
    endif()
    set(declarations "")
    set(entries "")
    foreach(name IN LISTS names)
        string(APPEND declarations "namespace ${name} { extern const kernel entry; }\n")
        string(APPEND entries "    &${name}::entry,\n")
    endforeach()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
    file(CONFIGURE OUTPUT ${generated}/markup/kernels/registered.inc CONTENT
"// Written by genkwx_write_kernel_list (cmake/kernels.cmake).
${declarations}
constexpr const kernel* registered[] = {
${entries}};

constexpr char pinned[] = \"${GENKWX_KERNEL}\";
")
    target_include_directories(${target} PRIVATE ${generated})
endfunction()
