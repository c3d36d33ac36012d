#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole host test suite once more on the compact AES engine, the one a
# size-optimised firmware build gets (preset compact: OSTRELBLE_AES_COMPACT=ON).
# The default suite runs the word-oriented one; the engine and provider
# tests check both in every build, this checks everything else on top.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ libgtest-dev libssl-dev

cmake --preset compact >/dev/null
cmake --build --preset compact
ctest --preset compact
