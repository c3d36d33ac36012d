#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of src/ by the whole test suite (gcov + gcovr).
# Fails when either figure drops below its floor.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ libgtest-dev libssl-dev python3 gcovr

cmake --preset coverage
cmake --build --preset coverage
find build/coverage -name '*.gcda' -delete
ctest --preset coverage

gcovr --root . --filter 'src/' --exclude-unreachable-branches --exclude-throw-branches \
    --print-summary --fail-under-line 95 --fail-under-branch 90 build/coverage
gcovr --root . --filter 'src/' --exclude-unreachable-branches --exclude-throw-branches \
    --branches build/coverage
