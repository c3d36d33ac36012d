#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The capture benchmark end to end on a small capture: the file is made,
# the tool reads it to JSON, callgrind and tshark run. A smoke run only:
# figures from a 2-core CI machine are not docs/performance.md's, no goal is enforced.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ python3-cryptography valgrind tshark time libpcap-dev \
    libcli11-dev nlohmann-json3-dev

cmake --preset default >/dev/null
cmake --build --preset default --target ostrelble_tool
/usr/bin/python3 bench/capture_bench.py build/default/ostrelble --count 20000 --callgrind-count 2000 \
    --many-devices 2000 | tee build/default/capture_bench.md
for row in "capture -> JSON Lines" "peak memory" "instructions per advertisement (callgrind), JSON Lines |" \
    "Prometheus file" "JSON Lines, 2,000 devices" "reading that file" "tshark -T fields"; do
    grep -qF "$row" build/default/capture_bench.md || { echo "capture bench table lacks '$row'"; exit 1; }
done
