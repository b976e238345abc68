# Cross build for 64-bit IBM Z Linux (apt-get install g++-s390x-linux-gnu);
# the tests run under qemu-s390x (qemu-user). The one big-endian target.
set(GENKWX_CROSS_TRIPLET s390x-linux-gnu)
set(GENKWX_CROSS_PROCESSOR s390x)
set(GENKWX_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
