# SPDX-License-Identifier: MIT
# `scan` and `devices` against bluetoothd: hci1 advertises the prepared
# advertisements one after another (each replaces the last instance, so
# every one is a new report), hci0 scans.
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_keys "$RIG_DATA/keys.in" keys 1
rig_address 1 >advertiser
rig_btmgmt --index 1 advinfo >advinfo.txt 2>&1

rig_bg scan ostrelble scan --adapter hci0 --keys keys --json
rig_wait_line scan "scanning on adapter hci0"
n=0
for ad in $(ls "$RIG_DATA"/ads/*.hex | sort); do
    n=$((n + 1))
    rig_advertise 1 "$(cat "$ad")"
    rig_wait_for "reading $n" rig_at_least scan.out $n
done
rig_stop scan

# `devices` for a few seconds, bluetoothd knowing the device already; hci1
# advertises anew once it scans. What bluetoothd says goes to monitor.out.
rig_bg monitor stdbuf -oL dbus-monitor --system "sender='org.bluez'"
rig_bg devices ostrelble devices --adapter hci0 --keys keys --duration 6
rig_wait_line devices "scanning on adapter hci0"
rig_advertise 1 "$(cat "$RIG_DATA/devices.hex")"
rig_wait_exit devices 60
