#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gateway benchmarks run end to end on a small capture: a smoke run
# only, no goal enforced (figures from a busy 2-core CI machine are not the
# docs/performance.md's). No message may be lost, though: that is not a speed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ libmosquitto-dev mosquitto mosquitto-clients python3-cryptography time

cmake --preset default >/dev/null
cmake --build --preset default --target ostrelble_tool
out=build/default/gateway-bench.md
/usr/bin/python3 bench/gateway_bench.py build/default/ostrelble --count 5000 --devices 50 | tee "$out"
grep -q "no subscriber" "$out"
grep "tuned mosquitto, mosquitto_sub" "$out" | grep -q "| 0 |$" || { echo "the gateway benchmark lost messages"; exit 1; }
# The central decoder (--mqtt-in, --merge): a smoke run too; none may be dropped.
out=build/default/central-bench.md
/usr/bin/python3 bench/central_bench.py build/default/ostrelble --count 5000 | tee "$out"
grep "^| --merge 5 " "$out" | grep -q "| 0 |$" || { echo "the central benchmark dropped reports"; exit 1; }
