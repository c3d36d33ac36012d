# SPDX-License-Identifier: MIT
# 64-bit ARM, little-endian, under qemu-aarch64 (its default CPU has the AES instructions).
set(OSTRELBLE_CROSS_TRIPLE    aarch64-linux-gnu)
set(OSTRELBLE_CROSS_PROCESSOR aarch64)
set(OSTRELBLE_CROSS_QEMU      qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
