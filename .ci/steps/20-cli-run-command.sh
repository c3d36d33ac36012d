#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's run command, exactly as written there, must decode its example
# advertisement with the ostrelble tool.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ pkg-config libgtest-dev libssl-dev libcli11-dev nlohmann-json3-dev libpcap-dev python3

cmd=$(readme_block run-command sh README.md)
if [[ -z "$cmd" || $(printf '%s\n' "$cmd" | wc -l) -ne 1 ]]; then
    echo "ci: README run command missing or not one line" >&2
    exit 1
fi
echo "ci: $cmd"
out=$(bash -c "$cmd")
last=$(printf '%s\n' "$out" | tail -n 1)
echo "ci: -> $last"
[[ "$last" == "argument 1  solar charger  state bulk  battery 13.24 V  current 5.4 A  pv 340 W  yield 1200 Wh  load n/a" ]]
