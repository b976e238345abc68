# GoogleTest for a cross build: compiled from Debian's sources with the cross
# compiler, since an installed GoogleTest is built for the host. The test
# programs run under CMAKE_CROSSCOMPILING_EMULATOR (Wine, qemu-user).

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
if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(genkwx_gtest PUBLIC Threads::Threads)
endif()
add_library(genkwx_gtest_main STATIC ${genkwx_gtest_root}/src/gtest_main.cc)
target_link_libraries(genkwx_gtest_main PUBLIC genkwx_gtest)
add_library(GTest::gtest ALIAS genkwx_gtest)
add_library(GTest::gtest_main ALIAS genkwx_gtest_main)

