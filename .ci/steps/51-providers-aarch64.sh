#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The ARMv8 Cryptography Extensions path, cross-built for aarch64 and run
# under qemu-aarch64, whose default CPU model has the AES instructions.
# OSTRELBLE_EXPECT_HW turns "no AES here" from a skip into a failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++-aarch64-linux-gnu qemu-user-static googletest

work="$PWD/build/ci-providers-aarch64"
sysroot=/usr/aarch64-linux-gnu
cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64
    -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++
    "-DCMAKE_FIND_ROOT_PATH=$sysroot;$work/gtest"
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY)

# GoogleTest for the target, from Debian's source package.
if [[ ! -f "$work/gtest/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    cmake -S /usr/src/googletest -B "$work/gtest-build" "${cross[@]}" -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$work/gtest" >/dev/null
    cmake --build "$work/gtest-build" >/dev/null
    cmake --install "$work/gtest-build" >/dev/null
fi

cmake -S . -B "$work/main" "${cross[@]}" -DOSTRELBLE_BUILD_TESTS=ON -DOSTRELBLE_BUILD_TOOLS=OFF \
    -DOSTRELBLE_BUILD_EXAMPLES=OFF -DOSTRELBLE_BUILD_ADAPTERS=OFF \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64-static;-L;$sysroot" >/dev/null
cmake --build "$work/main" --target provider_hw_test
OSTRELBLE_EXPECT_HW=1 ctest --test-dir "$work/main" -R '^Providers/' --output-on-failure
