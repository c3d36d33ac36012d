#!/usr/bin/env bash
# The self-check as Cortex-M4F firmware on an emulated board (qemu-system-arm
# -M mps2-an386): it must print "ostrelble core: all tests passed" and exit 0
# through semihosting, its broken-cipher build must fail as predicted, and the
# strict-C99 header program must pass.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build python3 gcc-arm-none-eabi picolibc-arm-none-eabi qemu-system-arm

work=build/ci-board
rm -rf "$work"
cmake -S ports/cortex-m -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/cortex-m4f.cmake" >/dev/null
cmake --build "$work"
ctest --test-dir "$work" --output-on-failure --no-tests=error
