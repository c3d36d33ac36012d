# SPDX-License-Identifier: MIT
# `advertise --connectable` to `scan`: from hci1's own public address, so the
# scan's key file ties the key to that address.
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_keys "$RIG_DATA/keys.in" keys 1
rig_address 1 >advertiser

rig_bg scan ostrelble scan --adapter hci0 --keys keys --json
rig_wait_line scan "scanning on adapter hci0"
rig_bg advertise ostrelble advertise "$RIG_DATA/scenario.json" --adapter hci1 --connectable
rig_wait_line advertise "advertising"
rig_wait_exit advertise 60
rig_stop scan
