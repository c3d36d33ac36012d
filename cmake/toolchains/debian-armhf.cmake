# SPDX-License-Identifier: MIT
# Debian armhf (ARMv7 hard-float: Raspberry Pi 2 and later with a 32-bit
# system), multiarch.
set(OSTRELBLE_CROSS_TRIPLE    arm-linux-gnueabihf)
set(OSTRELBLE_CROSS_PROCESSOR armv7l)
set(OSTRELBLE_CROSS_QEMU      qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
