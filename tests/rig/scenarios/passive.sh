# SPDX-License-Identifier: MIT
# --passive: refused (exit 2, one line) by bluetoothd as Debian starts it;
# with --experimental the advertisement monitor brings the readings, and
# the controller is told to scan passively (btmon shows the HCI commands).
# The last scenario's controllers gone (the kernel removes them a moment
# after their emulator ends).
rig_wait_for "no controllers left" sh -c '! ls /sys/class/bluetooth 2>/dev/null | grep -q ^hci'
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
key=$(cat "$RIG_DATA/key")
dbus-send --system --print-reply --dest=org.bluez /org/bluez/hci0 org.freedesktop.DBus.Introspectable.Introspect >introspect.plain 2>&1 || true

rig_bg refused ostrelble scan --adapter hci0 --passive --key "$key" --json
rig_wait_exit refused

rig_stop bluetoothd
rig_bluetoothd --experimental
rig_adapter_ready hci0
rig_adapter_ready hci1
dbus-send --system --print-reply --dest=org.bluez /org/bluez/hci0 org.freedesktop.DBus.Introspectable.Introspect >introspect.experimental 2>&1 || true
rig_bg btmon btmon -i hci0
sleep 1
rig_bg passive ostrelble scan --adapter hci0 --passive --key "$key" --json
rig_wait_line passive "scanning passively on adapter hci0"
rig_address 1 >advertiser
n=0
for ad in $(ls "$RIG_DATA"/ads/*.hex | sort); do
    n=$((n + 1))
    rig_advertise 1 "$(cat "$ad")"
    rig_wait_for "reading $n" rig_at_least passive.out $n
done
rig_stop passive
rig_stop btmon
