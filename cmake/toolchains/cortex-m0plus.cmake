# SPDX-License-Identifier: MIT
# Cortex-M0+ (ARMv6-M, Thumb-1 plus a few Thumb-2, no FPU): the smallest
# Arm microcontroller core; floats are done in software.
set(OSTRELBLE_MCU_FLAGS "-mcpu=cortex-m0plus -mthumb -mfloat-abi=soft")
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
