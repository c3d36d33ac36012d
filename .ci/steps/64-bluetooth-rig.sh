#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gateway against a real Bluetooth stack: tests/rig/run boots Debian 12's
# kernel under qemu with bluetoothd 5.66 and btvirt's virtual controllers,
# installs the project's .deb packages there and runs every rig test (scan,
# devices, RSSI, resuming, the unit under systemd). Fails, not skips, when
# qemu, debootstrap or the kernel package cannot be had.
#
# Time, measured on two cores (taskset): the packages are step 60's
# (build/ci-deb/debs; built here when it left none: 120 s more); the base
# root comes from /var/cache/ostrelble-ci, made once per package list (105
# s of debootstrap, apt and cpio, and a KVM probe of at most 15 s); then two
# boots under TCG, 100 s with the plain init (five scenarios) and 40-55 s
# with systemd. Warm cache 140 s in all, cold about 260 s (380 s with the
# packages built here).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
mapfile -t rig_packages < <(sed 's/#.*//' .ci/packages/rig.txt | tr -s ' \t' '\n' | sed '/^$/d')
need_packages "${rig_packages[@]}" cmake ninja-build g++ pkg-config dpkg-dev libcli11-dev nlohmann-json3-dev \
    libpcap-dev libsystemd-dev libmosquitto-dev libmicrohttpd-dev

export OSTRELBLE_TESTS_REQUIRE_ALL=1
if compgen -G "build/ci-deb/debs/ostrelble_*.deb" >/dev/null; then
    export OSTRELBLE_RIG_DEBS=$PWD/build/ci-deb/debs
fi
export OSTRELBLE_RIG_JOBS=$(nproc)
tests/rig/run
