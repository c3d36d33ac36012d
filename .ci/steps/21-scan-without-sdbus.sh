#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool without live scanning (as where libsystemd is missing) still builds,
# its scan command says why and exits 2, and the scan tests skip themselves.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ pkg-config libgtest-dev libssl-dev libcli11-dev nlohmann-json3-dev python3

tool=$(stubs_tool)

set +e
err=$("$tool" scan --key 3f7a1c9e5b2d8046f1e3a5c7092b4d6e 2>&1 >/dev/null)
status=$?
set -e
echo "ci: -> $status: $err"
[[ $status -eq 2 && "$err" == *"built without live scanning"* ]]

# The same options as the real scan, from the same declaration: checked as
# strictly, and a config file written for the gateway reads the same.
set +e
err=$("$tool" scan --key 3f7a1c9e5b2d8046f1e3a5c7092b4d6e --duration 0 2>&1 >/dev/null)
status=$?
set -e
echo "ci: --duration 0 -> $status: $err"
[[ $status -eq 2 && "$err" == *"expected a number of seconds above 0"* ]]
help=$("$tool" scan --help)
[[ "$help" == *"--adapter NAME"*"--duration SECONDS"* && "$help" == *"Listens through bluetoothd"* ]]

# Skipped (77) without the tool's scan, even where everything else is there.
set +e
out=$(OSTRELBLE_TESTS_REQUIRE_ALL= /usr/bin/python3 tests/cli/test_scan.py "$tool" Faults)
status=$?
set -e
[[ $status -eq 77 ]] || { echo "ci: FAIL: the scan tests exit $status, not 77 (skipped): $out" >&2; exit 1; }
echo "ci: the scan tests skip a tool built without scanning"
