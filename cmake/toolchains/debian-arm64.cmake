# SPDX-License-Identifier: MIT
# Debian arm64 (Raspberry Pi 3, 4 and 5 with a 64-bit system), multiarch.
set(OSTRELBLE_CROSS_TRIPLE    aarch64-linux-gnu)
set(OSTRELBLE_CROSS_PROCESSOR aarch64)
set(OSTRELBLE_CROSS_QEMU      qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
