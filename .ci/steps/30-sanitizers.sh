#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# then under ThreadSanitizer. Any report fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

# g++ brings libasan, libubsan and libtsan.
need_packages cmake ninja-build g++ libgtest-dev libssl-dev python3

for preset in asan tsan; do
    echo "ci: suite under ${preset}"
    cmake --preset "${preset}"
    cmake --build --preset "${preset}"
    ctest --preset "${preset}"
done
