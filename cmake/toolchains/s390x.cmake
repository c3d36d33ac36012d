# SPDX-License-Identifier: MIT
# 64-bit IBM Z, big-endian, under qemu-s390x.
set(OSTRELBLE_CROSS_TRIPLE    s390x-linux-gnu)
set(OSTRELBLE_CROSS_PROCESSOR s390x)
set(OSTRELBLE_CROSS_QEMU      qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
