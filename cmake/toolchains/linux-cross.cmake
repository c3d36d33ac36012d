# SPDX-License-Identifier: MIT
# Shared part of the Linux cross toolchains: Debian's cross compilers
# (g++-TRIPLE), the target's libraries under /usr/TRIPLE, and qemu-user to
# run what is built. The including file sets OSTRELBLE_CROSS_TRIPLE,
# OSTRELBLE_CROSS_PROCESSOR and OSTRELBLE_CROSS_QEMU.
#
# OSTRELBLE_CROSS_PREFIX (cache, optional): extra target prefixes to search,
# e.g. a GoogleTest built for the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${OSTRELBLE_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER   ${OSTRELBLE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${OSTRELBLE_CROSS_TRIPLE}-g++)

set(ostrelble_sysroot /usr/${OSTRELBLE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${ostrelble_sysroot} ${OSTRELBLE_CROSS_PREFIX})
# Host programs (python3, qemu), target libraries, headers and packages.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, gtest_discover_tests and the self-check wrapper run target
# programs through this: qemu-user, except for host programs.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/run-target.sh ${OSTRELBLE_CROSS_QEMU} ${ostrelble_sysroot})
