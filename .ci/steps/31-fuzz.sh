#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bounded libFuzzer runs under ASan + UBSan, seeded with the committed
# corpora. Any crash, sanitizer report or broken invariant fails the step and
# leaves the input in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build clang libclang-rt-14-dev libssl-dev libcli11-dev nlohmann-json3-dev

# A minute per target where each has a core of its own; with fewer cores
# the targets share the minute a core gives, at least 10 s each, so a
# two-core machine spends about a minute however many targets there are.
targets=(decode decrypt key_text aes_ctr ad_walk btsnoop capture_packets text_lines key_file config mqtt_url)
share=$((60 * $(nproc) / ${#targets[@]}))
((share > 60)) && share=60
((share < 10)) && share=10
seconds=${OSTRELBLE_FUZZ_SECONDS:-$share}

cmake --preset fuzz
cmake --build --preset fuzz

findings=build/fuzz/findings
mkdir -p "${findings}"
# Longest useful input per target: flag byte, key and 64 advertisement bytes
# (decode, decrypt); 33 key-text characters and then some; key, counter block
# and 256 bytes; advertising data past the longest extended advertisement's
# first report; a few btsnoop records, a few packets with their length bytes;
# a few lines of text (a bluetoothctl dump is 900 bytes), a key file, the
# example gateway config (4 kB) and then some, a URL.
declare -A max_len=([decode]=81 [decrypt]=81 [key_text]=64 [aes_ctr]=288 [ad_walk]=300 [btsnoop]=2048
    [capture_packets]=2048 [text_lines]=4096 [key_file]=2048 [config]=8192 [mqtt_url]=256)
# One target a core at a time: libFuzzer runs one process, so on a 2-core
# machine two targets share the step's time instead of queueing.
fuzz_one() {
    local target=$1
    local work=build/fuzz/work/${target} # new inputs land here, never in the tree
    rm -rf "${work}"
    mkdir -p "${work}"
    echo "ci: fuzz_${target} for ${seconds} s"
    if ! ./build/fuzz/fuzz/fuzz_${target} -max_total_time="${seconds}" \
            -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="${findings}/${target}-" "${work}" "fuzz/corpus/${target}" \
            >"build/fuzz/${target}.log" 2>&1; then
        tail -n 40 "build/fuzz/${target}.log" >&2
        echo "ci: fuzz_${target} found a problem; inputs:" >&2
        for f in "${findings}/${target}"-*; do
            [[ -e "$f" ]] || continue
            echo "$f" >&2
            od -An -tx1 -v "$f" >&2
        done
        return 1
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "build/fuzz/${target}.log" | sed "s/^/ci: fuzz_${target}: /" || true
}

jobs_at_once=$(nproc)
failed=0
running=0
for target in "${targets[@]}"; do
    fuzz_one "$target" &
    running=$((running + 1))
    if ((running >= jobs_at_once)); then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
