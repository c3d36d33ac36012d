#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of src/ (gcov + gcovr) by the library's tests,
# the self-check, the replays and the firmware checks; the tool's tests and
# the Python package's (which builds src/ on its own, uninstrumented) run in
# the default suite and would only rebuild everything for coverage here.
# Fails when either figure drops below its floor.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ libgtest-dev libssl-dev python3 gcovr

cmake --preset coverage -DOSTRELBLE_BUILD_TOOLS=OFF
cmake --build --preset coverage
find build/coverage -name '*.gcda' -delete
ctest --preset coverage --label-exclude python

gcovr --root . --filter 'src/' --exclude-unreachable-branches --exclude-throw-branches \
    --print-summary --fail-under-line 95 --fail-under-branch 90 build/coverage
gcovr --root . --filter 'src/' --exclude-unreachable-branches --exclude-throw-branches \
    --branches build/coverage
