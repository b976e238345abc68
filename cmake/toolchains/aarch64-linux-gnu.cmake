# Cross build for 64-bit ARM Linux (apt-get install g++-aarch64-linux-gnu);
# the tests run under qemu-aarch64 (qemu-user).
set(GENKWX_CROSS_TRIPLET aarch64-linux-gnu)
set(GENKWX_CROSS_PROCESSOR aarch64)
set(GENKWX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
