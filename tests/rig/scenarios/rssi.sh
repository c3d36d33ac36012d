# SPDX-License-Identifier: MIT
# btvirt's controllers report no signal strength: every advertising report
# says RSSI 127, HCI's "not available". What the tool makes of it: JSON,
# Prometheus, MQTT with Home Assistant discovery, `devices`, and a btsnoop
# capture of the same reports (btmon) decoded afterwards.
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_keys "$RIG_DATA/keys.in" keys 1
rig_address 1 >advertiser
rig_bg broker mosquitto -p 1883
rig_wait_for "mosquitto" sh -c 'mosquitto_pub -p 1883 -t probe -m x'
rig_bg sub mosquitto_sub -p 1883 -v -t '#'
rig_bg btmon btmon -w hci.btsnoop
rig_bg devices ostrelble devices --adapter hci0 --keys keys --json --duration 4
rig_wait_line devices "scanning on adapter hci0"
rig_advertise 1 "$(cat "$RIG_DATA/ads/first.hex")"
rig_wait_exit devices 60

mkdir -p prom
rig_bg scan ostrelble scan --adapter hci0 --keys keys --json --prometheus prom/ostrelble.prom \
    --mqtt mqtt://localhost:1883 --gateway-id rig
rig_wait_line scan "scanning on adapter hci0"
rig_advertise 1 "$(cat "$RIG_DATA/ads/solar.hex")"
rig_wait_for "a reading" rig_at_least scan.out 1
rig_wait_for "the state on MQTT" grep -q '/state ' sub.out
rig_stop scan
rig_stop btmon
rig_stop sub
ostrelble decode --keys keys --file hci.btsnoop --json >capture.out 2>capture.err
echo $? >capture.status
