# SPDX-License-Identifier: MIT
# `advertise` to `scan` through bluetoothd: hci1 broadcasts a scenario's
# solar charger through LEAdvertisingManager1, new values every 2 s; hci0
# scans. A non-connectable advertisement goes out from a random address the
# kernel picks, not hci1's own: the scan has the key without an address.
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_address 1 >advertiser

rig_bg scan ostrelble scan --adapter hci0 --key "$(cat "$RIG_DATA/key")" --json
rig_wait_line scan "scanning on adapter hci0"
rig_bg advertise ostrelble advertise "$RIG_DATA/scenario.json" --adapter hci1
rig_wait_line advertise "advertising"
rig_wait_exit advertise 60
rig_stop scan
