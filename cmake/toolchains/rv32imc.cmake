# SPDX-License-Identifier: MIT
# 32-bit RISC-V microcontroller core RV32IMC (no FPU, soft-float ilp32),
# with Debian's gcc-riscv64-unknown-elf, which builds 32-bit code as well.
# Its multilib set has no rv32imc C library, so this toolchain compiles and
# archives (the library's footprint) but links nothing; newlib's generic
# headers (Debian's libnewlib-dev) give the C library's declarations.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR riscv32)

set(CMAKE_C_COMPILER   riscv64-unknown-elf-gcc)
set(CMAKE_CXX_COMPILER riscv64-unknown-elf-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ostrelble_mcu_common "-march=rv32imc -mabi=ilp32 -isystem /usr/include/newlib -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su")
set(CMAKE_C_FLAGS_INIT   "${ostrelble_mcu_common}")
set(CMAKE_CXX_FLAGS_INIT "${ostrelble_mcu_common} -fno-exceptions -fno-rtti")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
