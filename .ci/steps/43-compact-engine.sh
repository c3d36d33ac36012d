#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's whole host test suite once more on the compact AES engine,
# the one a size-optimised firmware build gets (preset compact:
# OSTRELBLE_AES_COMPACT=ON): unit tests, self-check, replays, firmware checks.
# The default suite runs the word-oriented one; the engine and provider
# tests check both in every build, this checks everything else on top. The
# tool and the Python package are left out: neither has code of its own
# that depends on the engine (the package builds its own copy of src/).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ libgtest-dev libssl-dev

cmake --preset compact -DOSTRELBLE_BUILD_TOOLS=OFF >/dev/null
cmake --build --preset compact
ctest --preset compact --label-exclude python
