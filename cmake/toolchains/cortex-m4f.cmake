# SPDX-License-Identifier: MIT
# Cortex-M4F (ARMv7E-M with the single-precision FPU, hard-float calls).
set(OSTRELBLE_MCU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
