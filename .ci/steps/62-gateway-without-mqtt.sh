#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A tool built without libmosquitto (here: with OSTRELBLE_TOOL_MQTT=OFF)
# still builds, keeps its other sinks, and says why --mqtt cannot publish.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ libcli11-dev nlohmann-json3-dev python3

tool=$(stubs_tool)
key=3f7a1c9e5b2d8046f1e3a5c7092b4d6e
adv=e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946
status=0
err=$("$tool" decode --key "$key" --mqtt mqtt://127.0.0.1 "$adv" 2>&1 >/dev/null) || status=$?
[[ $status == 2 ]] || { echo "expected exit 2 from --mqtt without MQTT, got $status"; exit 1; }
grep -q "built without MQTT" <<<"$err" || { echo "no reason given: $err"; exit 1; }
# Every option of the real sink parses (one declaration for both builds), then the same reason.
status=0
err=$("$tool" decode --key "$key" --mqtt mqtt://127.0.0.1 --mqtt-topic x --mqtt-qos 0 --mqtt-queue 5 --mqtt-wait 1 \
    --mqtt-client-id c --gateway-id gw-1 --ha-prefix ha --no-discovery --stale 60 "$adv" 2>&1 >/dev/null) || status=$?
[[ $status == 2 ]] && grep -q "built without MQTT" <<<"$err" || { echo "the stub's options differ: $err"; exit 1; }
status=0
err=$("$tool" decode --key "$key" --mqtt mqtt://127.0.0.1 --gateway-id "a/b" "$adv" 2>&1 >/dev/null) || status=$?
[[ $status == 2 ]] && grep -q "gateway-id" <<<"$err" || { echo "a bad --gateway-id passed the stub: $err"; exit 1; }
"$tool" decode --key "$key" --influx "$adv" | grep -q "^ostrelble,type=solar"
# --version says what was left out and what it needs.
/usr/bin/python3 tests/cli/test_cli.py "$tool" BuiltParts
echo "tool without MQTT: --mqtt explains itself, other sinks work"
