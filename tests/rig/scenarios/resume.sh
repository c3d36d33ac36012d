# SPDX-License-Identifier: MIT
# One scan through what happens to a gateway behind its back: bluetoothd
# restarted, the adapter powered off and on by another program, the
# controller removed (the emulator killed) and back. After each, hci1
# advertises a new reading, which must arrive. dbus-monitor records what
# bluetoothd said, for comparing the stand-in with it.
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_bg monitor stdbuf -oL dbus-monitor --system "sender='org.bluez'" "interface='org.freedesktop.DBus.ObjectManager'"
rig_keys "$RIG_DATA/keys.in" keys 1
rig_bg scan ostrelble scan --adapter hci0 --keys keys --json
rig_wait_line scan "scanning on adapter hci0"

# reading NONCE: hci1 advertises it; it must reach the scan.
reading() {
    rig_advertise 1 "$(cat "$RIG_DATA/ads/$1.hex")"
    rig_wait_for "the reading with nonce $1" grep -q "\"nonce\":$1," scan.out
    say "reading $1 arrived"
}
said() { [ "$(grep -c -- "$1" scan.err)" -ge "$2" ]; }

reading 4097

say "phase: bluetoothd restarted"
rig_stop bluetoothd
rig_wait_line scan "bluetoothd left the system bus"
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_wait_for "discovery to resume after bluetoothd" said "discovery resumed" 1
reading 4098

say "phase: adapter powered off and on"
rig_btmgmt --index 0 power off
rig_wait_line scan "was powered off"
rig_btmgmt --index 0 power on
rig_wait_for "discovery to resume after power" said "discovery resumed" 2
reading 4099

say "phase: controller removed and back"
rig_stop btvirt
rig_wait_line scan "went away"
rig_btvirt 2
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_wait_for "discovery to resume on the new controller" said "discovery resumed" 3
rig_address 1 >advertiser.after
reading 4100

rig_stop scan
