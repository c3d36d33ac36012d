#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite on other CPUs under qemu-user: 32-bit ARM, 64-bit
# ARM, 32-bit x86 (x87), and big-endian s390x and 32-bit PowerPC; 32-bit ARM
# once more on the compact AES engine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build python3 qemu-user-static googletest \
    g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-i686-linux-gnu \
    g++-s390x-linux-gnu g++-powerpc-linux-gnu

for target in armhf aarch64 i686 s390x powerpc; do
    step "cross $target" scripts/cross-test.sh "$target"
done
# Every build runs both AES engines' own tests; this runs the whole suite on
# the compact one as well, on the 32-bit ARM closest to a microcontroller.
step "cross armhf, compact AES engine" env OSTRELBLE_CROSS_CMAKE_ARGS=-DOSTRELBLE_AES_COMPACT=ON \
    scripts/cross-test.sh armhf
