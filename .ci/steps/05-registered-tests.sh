#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test suite step's one fresh configure registered every test group the
# build can run: the same list as a second configure gives (a group that
# only a re-run registers once hid six MQTT tests), and every group of the
# tool's optional parts that this build has.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

build=build/default
listed() { ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
first=$(listed)

# What the configure found, from its cache: each found part has its groups.
declare -A group_of=([MOSQUITTO_FOUND]='cli.mqtt.' [LIBSYSTEMD_FOUND]='cli.scan.')
required=('cli.' 'python.' 'fuzz_replay.' 'capture.')
for var in "${!group_of[@]}"; do
    if grep -q "^${var}:INTERNAL=1\$" "$build/CMakeCache.txt"; then
        required+=("${group_of[$var]}")
    fi
done
status=0
for prefix in "${required[@]}"; do
    if ! grep -q "^${prefix//./\\.}" <<<"$first"; then
        echo "ci: FAIL: no ${prefix}* test registered by the fresh configure" >&2
        status=1
    fi
done

cmake --preset default >/dev/null
second=$(listed)
if [[ "$first" != "$second" ]]; then
    echo "ci: FAIL: a second configure registers other tests than the first:" >&2
    diff <(echo "$first") <(echo "$second") >&2 || true
    status=1
fi
echo "ci: $(wc -l <<<"$first") tests registered by one configure, groups: ${required[*]}"
exit $status
