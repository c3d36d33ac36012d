#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every program the tests and CI run comes from a package CI installs (a test
# once passed only where strace happened to be), the README's and docs'
# install lines agree with .ci/packages/, and every ctest run prints a failed
# test's own output.
set -euo pipefail
cd "$(dirname "$0")/../.."

python3 scripts/check_test_programs.py
python3 scripts/check_package_lines.py

status=0
# The test presets: each prints a failure's output (the default's setting,
# inherited unless a preset turns it off).
python3 - <<'PY' || status=1
import json, sys
presets = {p["name"]: p for p in json.load(open("CMakePresets.json"))["testPresets"]}
def shows(p):
    if "outputOnFailure" in p.get("output", {}):
        return p["output"]["outputOnFailure"]
    return any(shows(presets[i]) for i in ([p["inherits"]] if isinstance(p.get("inherits"), str) else p.get("inherits", [])))
bad = [n for n, p in presets.items() if not shows(p)]
for n in bad:
    print(f"ci: FAIL: test preset {n} does not print a failed test's output (outputOnFailure)", file=sys.stderr)
sys.exit(1 if bad else 0)
PY
# ctest outside a preset: --output-on-failure, unless it only lists (-N) or
# its result is a check of its own.
while IFS= read -r hit; do
    line=${hit#*:*:}
    [[ $line =~ ^[[:space:]]*# || $line == *--preset* || $line == *--output-on-failure* || $line == *" -N"* ||
        $line == *">/dev/null"* ]] && continue
    [[ $line =~ (^|[[:space:]\(\$])ctest[[:space:]] ]] || continue
    echo "ci: FAIL: $hit: ctest without --output-on-failure" >&2
    status=1
done < <(grep -n 'ctest' .ci/run .ci/steps/*.sh scripts/*.sh)
exit $status
