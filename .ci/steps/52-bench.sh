#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmarks build and the table script runs end to end, callgrind
# counts included. A smoke run only: figures from a 2-core CI machine are
# not docs/performance.md's, and no goal is enforced here.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ python3 valgrind libbenchmark-dev libssl-dev libmbedtls-dev

work=build/ci-bench
cmake -S . -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRELBLE_BUILD_BENCH=ON \
    -DOSTRELBLE_BUILD_TESTS=OFF -DOSTRELBLE_BUILD_PROGRAMS=OFF -DOSTRELBLE_BUILD_EXAMPLES=OFF \
    -DOSTRELBLE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work"
python3 scripts/bench_table.py --build "$work" --repetitions 1 --min-time 0.01 --callgrind --calls 100 \
    | tee "$work/table.md"
# Every group of the table must have been measured.
for name in decode/default/solar decode/hw/solar cipher21/openssl_evp_reused_ctx cipher21/mbedtls \
    predicates parse_key 'decode_threads/default/real_time/threads:8' 'instructions per decode (default'; do
    grep -qF "$name" "$work/table.md" || { echo "bench table lacks $name"; exit 1; }
done
