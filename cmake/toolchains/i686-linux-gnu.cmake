# Cross build for 32-bit x86 Linux (apt-get install g++-i686-linux-gnu); the
# tests run under qemu-i386 (qemu-user).
set(GENKWX_CROSS_TRIPLET i686-linux-gnu)
set(GENKWX_CROSS_PROCESSOR i686)
set(GENKWX_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
# qemu-i386 hangs in dynamically linked test programs after fork.
set(GENKWX_STATIC_TESTS ON)
