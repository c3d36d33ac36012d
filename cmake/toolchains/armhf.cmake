# SPDX-License-Identifier: MIT
# 32-bit ARM, little-endian, hard-float (Debian armhf), under qemu-arm.
set(OSTRELBLE_CROSS_TRIPLE    arm-linux-gnueabihf)
set(OSTRELBLE_CROSS_PROCESSOR armv7l)
set(OSTRELBLE_CROSS_QEMU      qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
