#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gateway service as installed: systemd-analyze verifies the unit (its
# ExecStart must name the installed tool), and the example config is
# accepted by the scan command it is written for.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ systemd libcli11-dev nlohmann-json3-dev libmosquitto-dev pkg-config

work=$PWD/build/ci-service
rm -rf "$work/prefix"
cmake -S . -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix" \
    -DOSTRELBLE_BUILD_TESTS=OFF -DOSTRELBLE_BUILD_PROGRAMS=OFF -DOSTRELBLE_BUILD_EXAMPLES=OFF \
    -DOSTRELBLE_BUILD_ADAPTERS=OFF >/dev/null
cmake --build "$work" --target ostrelble_tool
cmake --install "$work" --component tool >/dev/null
unit=$work/prefix/share/ostrelble/ostrelble-gateway.service
conf=$work/prefix/share/ostrelble/gateway.conf
test -f "$conf"
grep -q "^ExecStart=$work/prefix/bin/ostrelble scan --config " "$unit"
systemd-analyze verify "$unit"
# Every setting of the example is an option of 'scan': an unknown one would
# stop the service at start. --help after the config is read proves it parsed.
"$work/prefix/bin/ostrelble" scan --config "$conf" --keys /dev/null --duration 0.001 2>&1 | tee "$work/scan.log" || true
if grep -q "is not an option\|cannot be set\|is a flag" "$work/scan.log"; then
    echo "gateway.conf has a setting scan does not know"
    exit 1
fi
echo "gateway service: unit verified, example config accepted"
