#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gateway service as installed: systemd-analyze verifies the unit (its
# ExecStart must name the installed tool), and the example config is
# accepted by the scan command it is written for.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ systemd libcli11-dev nlohmann-json3-dev libmosquitto-dev pkg-config mosquitto \
    mosquitto-clients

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

# Installed elsewhere, the unit names the tool there: made at install time.
cmake --install "$work" --component tool --prefix "$work/opt/ostrelble" >/dev/null
grep -q "^ExecStart=$work/opt/ostrelble/bin/ostrelble scan " "$work/opt/ostrelble/share/ostrelble/ostrelble-gateway.service"
grep -q "^ReadWritePaths=-/var/lib/prometheus/node-exporter$" "$unit"

# No systemd as PID 1 here: the unit's ExecStart runs as systemd would run it,
# with a credentials folder, against an anonymous broker and one with
# passwords. The broker's retained status says whether the gateway got in;
# the scan itself then stops for want of a system bus, which is not the point.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
run_unit() { # CREDENTIALS-FOLDER: runs ExecStart, prints its standard error
    local line=${exec_start//'${CREDENTIALS_DIRECTORY}'/$1}
    line=${line//\/etc\/ostrelble\/gateway.conf/$work/gateway.conf}
    CREDENTIALS_DIRECTORY=$1 timeout 60 $line 2>&1 >/dev/null || true
}
status_of() { mosquitto_sub -h 127.0.0.1 -p "$port" -u sub -P sub-pass -t 'ostrelble/gateway/svc/status' -C 1 -W 3 2>/dev/null || true; }
start_broker() { # CONFIG-LINES...
    # Started as root, mosquitto would switch to its own user, who cannot
    # read a clone under /root (0700 on Debian): it stays who started it.
    printf '%s\n' "listener $port 127.0.0.1" "persistence false" "user $(id -un)" "$@" >"$work/mosquitto.conf"
    /usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
    broker=$!
    for _ in $(seq 100); do mosquitto_pub -h 127.0.0.1 -p "$port" -u sub -P sub-pass -t probe -n 2>/dev/null && return; sleep 0.1; done
    echo "mosquitto did not start"; cat "$work/mosquitto.log"; exit 1
}
stop_broker() { kill "$broker"; wait "$broker" || true; }
sed -e "s|^mqtt = .*|mqtt = mqtt://gw@127.0.0.1:$port|" -e 's|^# gateway-id = .*|gateway-id = svc|' "$conf" >"$work/gateway.conf"
creds=$work/credentials
rm -rf "$creds" && mkdir -p "$creds" && chmod 700 "$creds"
echo "AA:BB:CC:00:00:01 3f7a1c9e5b2d8046f1e3a5c7092b4d6e" >"$creds/keys" && chmod 600 "$creds/keys"

start_broker "allow_anonymous true"
err=$(run_unit "$creds")
[[ $(status_of) == offline ]] || { echo "anonymous broker: the gateway did not get in: $err"; exit 1; }
stop_broker

mosquitto_passwd -c -b "$work/passwords" gw gw-pass 2>/dev/null
mosquitto_passwd -b "$work/passwords" sub sub-pass
start_broker "allow_anonymous false" "password_file $work/passwords"
err=$(run_unit "$creds")
grep -q "refused the connection" <<<"$err" || { echo "password broker without the credential: $err"; exit 1; }
[[ -z $(status_of) ]] || { echo "password broker: in without a password"; exit 1; }
echo gw-pass >"$creds/mqtt-password" && chmod 600 "$creds/mqtt-password"
err=$(run_unit "$creds")
[[ $(status_of) == offline ]] || { echo "password broker with the credential: $err"; exit 1; }
! grep -q gw-pass <<<"$err" || { echo "the password in the output"; exit 1; }
stop_broker
echo "gateway service: unit verified, example config accepted, both broker kinds served"
