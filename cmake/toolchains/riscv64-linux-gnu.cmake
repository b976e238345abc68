# Cross build for 64-bit RISC-V Linux (apt-get install g++-riscv64-linux-gnu);
# the tests run under qemu-riscv64 (qemu-user).
set(GENKWX_CROSS_TRIPLET riscv64-linux-gnu)
set(GENKWX_CROSS_PROCESSOR riscv64)
set(GENKWX_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
