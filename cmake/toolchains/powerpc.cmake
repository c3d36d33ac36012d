# SPDX-License-Identifier: MIT
# 32-bit PowerPC, big-endian, under qemu-ppc.
set(OSTRELBLE_CROSS_TRIPLE    powerpc-linux-gnu)
set(OSTRELBLE_CROSS_PROCESSOR powerpc)
set(OSTRELBLE_CROSS_QEMU      qemu-ppc-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
