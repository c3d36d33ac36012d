#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The C and C++ lines this change brings are as .clang-format lays them out:
# since the merge-base with main, or on main since HEAD~1 (a merge: the
# whole merged branch). A clone of one commit checks every file.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/format_check.sh
