# SPDX-License-Identifier: MIT
# Shared part of the bare-metal Arm toolchains (Debian's gcc-arm-none-eabi).
# The including file sets OSTRELBLE_MCU_FLAGS to the core's -mcpu/-mfpu set.
#
# picolibc (Debian's picolibc-arm-none-eabi) is the C library, headers and
# link. Sections per function and per object let the linker drop what a
# firmware does not call. -fstack-usage and -fcallgraph-info only write analysis files
# beside the objects (scripts/footprint.py reads them); the code is unchanged.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER   arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# Compiler checks must not need a linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ostrelble_mcu_common "${OSTRELBLE_MCU_FLAGS} --specs=picolibc.specs -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su")
set(CMAKE_C_FLAGS_INIT   "${ostrelble_mcu_common}")
set(CMAKE_CXX_FLAGS_INIT "${ostrelble_mcu_common} -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "${OSTRELBLE_MCU_FLAGS}")
# (CMake hands the compile flags, picolibc's included, to the link as well.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
