# SPDX-License-Identifier: MIT
# 32-bit x86, little-endian, x87 floating point, under qemu-i386.
set(OSTRELBLE_CROSS_TRIPLE    i686-linux-gnu)
set(OSTRELBLE_CROSS_PROCESSOR i686)
set(OSTRELBLE_CROSS_QEMU      qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
