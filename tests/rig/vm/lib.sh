# SPDX-License-Identifier: MIT
# Helpers for the rig's scenarios, sourced before each one (POSIX sh). Every
# background program goes through rig_bg, so the runner can stop it when the
# scenario ends; every wait is for a condition, with a generous time-out.

RIG_WAIT=${RIG_WAIT:-30}
BLUETOOTHD=/usr/libexec/bluetooth/bluetoothd

say() { echo "[$(cut -d' ' -f1 /proc/uptime)] $*"; }
die() { say "FAILED: $*"; exit 1; }

# rig_bg NAME COMMAND...: runs COMMAND in the background, its output to
# NAME.out and NAME.err in the results folder; its pid in NAME.pid.
rig_bg() {
    name=$1
    shift
    "$@" >"$name.out" 2>"$name.err" &
    echo $! >"$name.pid"
    echo "$! $name" >>"$RIG_PIDS"
    say "started $name ($!): $*"
}

rig_pid() { cat "$1.pid"; }

# rig_signal NAME SIGNAL: sends a signal to a program rig_bg started.
rig_signal() { kill -s "$2" "$(rig_pid "$1")"; }

# rig_wait_exit NAME [SECONDS]: waits for it to end; its exit status in NAME.status.
rig_wait_exit() {
    pid=$(rig_pid "$1")
    end=$(($(rig_now) + ${2:-$RIG_WAIT}))
    while kill -0 "$pid" 2>/dev/null; do
        [ "$(rig_now)" -lt "$end" ] || die "$1 did not end"
        sleep 0.1
    done
    wait "$pid" 2>/dev/null
    echo $? >"$1.status"
    say "$1 ended: $(cat "$1.status")"
}

# rig_stop NAME: SIGTERM, then waits for the end.
rig_stop() { rig_signal "$1" TERM 2>/dev/null; rig_wait_exit "$1" "${2:-$RIG_WAIT}"; }

# The runner's cleanup: whatever a scenario left running.
rig_stop_all() {
    [ -f "$RIG_PIDS" ] || return 0
    while read -r pid name; do
        kill -CONT "$pid" 2>/dev/null
        kill "$pid" 2>/dev/null && say "stopped $name left running"
    done <"$RIG_PIDS"
    sleep 0.5
    while read -r pid name; do kill -9 "$pid" 2>/dev/null; done <"$RIG_PIDS"
    rm -f "$RIG_PIDS"
    # The next scenario starts with no controller and bluetoothd's state gone.
    end=$(($(rig_now) + RIG_WAIT))
    while ls /sys/class/bluetooth 2>/dev/null | grep -q hci; do
        [ "$(rig_now)" -lt "$end" ] || { say "controllers left: $(ls /sys/class/bluetooth)"; break; }
        sleep 0.1
    done
    rm -rf /var/lib/bluetooth/*
}

# rig_wait_for WHAT COMMAND...: until COMMAND succeeds (RIG_WAIT seconds).
rig_now() { cut -d' ' -f1 /proc/uptime | cut -d. -f1; }
rig_wait_for() {
    what=$1
    shift
    end=$(($(rig_now) + RIG_WAIT))
    until "$@" >/dev/null 2>&1; do
        [ "$(rig_now)" -lt "$end" ] || die "waited ${RIG_WAIT} s for $what"
        sleep 0.1
    done
}

# rig_lines FILE: its number of lines (0 when missing).
rig_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
rig_at_least() { [ "$(rig_lines "$1")" -ge "$2" ]; }
# rig_grep_count PATTERN FILE
rig_count() { grep -c -- "$1" "$2" 2>/dev/null || true; }

# The system bus (a systemd boot has its own already).
rig_dbus() {
    if [ "$RIG_MODE" = systemd ]; then return 0; fi
    mkdir -p /run/dbus
    rm -f /run/dbus/pid
    rig_bg dbus dbus-daemon --system --nofork --nopidfile
    rig_wait_for "the system bus" test -S /run/dbus/system_bus_socket
}

bluez_on_bus() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.bluez 2>/dev/null | grep -q 'boolean true'
}

# rig_bluetoothd [OPTIONS]: bluetoothd 5.66 as Debian ships it, on the bus.
rig_bluetoothd() {
    rig_bg bluetoothd "$BLUETOOTHD" -n "$@"
    rig_wait_for "bluetoothd on the system bus" bluez_on_bus
}

# rig_btvirt N: BlueZ's emulator with N LE controllers on one virtual radio
# (hci0 .. hciN-1 when none was there).
rig_btvirt() {
    rig_wait_for "the last controllers to go" sh -c "! ls /sys/class/bluetooth | grep -q '^hci'"
    rig_bg btvirt btvirt -L -l"$1"
    rig_wait_for "$1 controllers" sh -c "[ \$(ls /sys/class/bluetooth | grep -c '^hci') -ge $1 ]"
}

# rig_adapter_ready hciN: bluetoothd has it on the bus, powered.
adapter_powered() {
    dbus-send --system --print-reply --dest=org.bluez "/org/bluez/$1" org.freedesktop.DBus.Properties.Get \
        string:org.bluez.Adapter1 string:Powered 2>/dev/null | grep -q 'boolean true'
}
rig_adapter_ready() { rig_wait_for "adapter $1 powered" adapter_powered "$1"; }

# rig_btmgmt ARGS...: btmgmt prints nothing without a terminal: it gets one.
# Arguments are words without spaces or quotes.
rig_btmgmt() { script -qec "btmgmt $*" /dev/null </dev/null | tr -d '\r'; }

# rig_address INDEX: the controller's public address.
rig_address() {
    rig_btmgmt --index "$1" info >"info.hci$1" 2>&1
    sed -n 's/^[[:space:]]*addr \([0-9A-Fa-f:]*\) .*/\1/p' "info.hci$1" | head -1
}

# rig_advertise INDEX AD_HEX [INSTANCE]: the controller advertises AD_HEX
# (whole AD structures) from its own public address (connectable), in place
# of what that instance advertised before: a new report for every scanner.
rig_advertise() {
    rig_btmgmt --index "$1" rm-adv "${3:-1}" >/dev/null 2>&1
    said=$(rig_btmgmt --index "$1" add-adv -c -d "$2" "${3:-1}" 2>&1)
    echo "$said" >>btmgmt.log
    case $said in *"Instance added"*) ;; *) die "btmgmt add-adv on index $1: $said" ;; esac
}

# rig_keys TEMPLATE OUT INDEX...: TEMPLATE's @ADDR0@, @ADDR1@, ... replaced
# by those controllers' addresses.
rig_keys() {
    template=$1 out=$2
    shift 2
    cp "$template" "$out"
    for i in "$@"; do
        a=$(rig_address "$i")
        [ -n "$a" ] || die "no address for index $i (info.hci$i)"
        sed -i "s/@ADDR$i@/$a/g" "$out"
    done
    chmod 600 "$out"
}

# rig_wait_line NAME PATTERN: until NAME.err or NAME.out has a line matching
# PATTERN; fails at once when NAME ended first.
rig_has_line() { grep -q -- "$2" "$1.err" "$1.out" 2>/dev/null; }
rig_wait_line() {
    end=$(($(rig_now) + ${3:-$RIG_WAIT}))
    until rig_has_line "$1" "$2"; do
        kill -0 "$(rig_pid "$1")" 2>/dev/null || { rig_has_line "$1" "$2" && return 0; die "$1 ended before saying '$2'"; }
        [ "$(rig_now)" -lt "$end" ] || die "waited for $1 to say '$2'"
        sleep 0.1
    done
}
