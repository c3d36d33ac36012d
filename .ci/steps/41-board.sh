#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The self-check as firmware on emulated Cortex-M boards with semihosting:
# Cortex-M4F (hardware floats) on qemu-system-arm -M mps2-an386 and the
# Cortex-M0+ build (software floats) on -M microbit. On each it must print
# "ostrelble core: all tests passed" and exit 0, its broken-cipher build must
# fail as predicted, the strict-C99 header program must pass, and the measured
# stack of a decode must stay within the footprint analysis' figure; each
# with both AES engine variants.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build python3 gcc-arm-none-eabi picolibc-arm-none-eabi qemu-system-arm

# Each board with both AES engines: the compact one -Os picks by itself
# (AUTO) and the word-oriented one (OFF).
for pair in mps2-an386:cortex-m4f microbit:cortex-m0plus; do
    board=${pair%%:*} core=${pair##*:}
    for engine in AUTO OFF; do
        work=build/ci-board-$board-$engine
        rm -rf "$work"
        cmake -S ports/cortex-m -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$core.cmake" -DOSTRELBLE_BOARD="$board" \
            -DOSTRELBLE_AES_COMPACT="$engine" >/dev/null
        cmake --build "$work"
        ctest --test-dir "$work" --output-on-failure --no-tests=error
    done
done
