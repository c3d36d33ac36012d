# SPDX-License-Identifier: MIT
# What --watchdog's default rests on: how often a scan hears an advertiser
# whose data never changes (--verbose says each report of another company).
# Run on demand only (OSTRELBLE_RIG_MEASURE=1): it takes a minute.
# The last scenario's controllers gone (the kernel removes them a moment
# after their emulator ends).
rig_wait_for "no controllers left" sh -c '! ls /sys/class/bluetooth 2>/dev/null | grep -q ^hci'
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
rig_advertise 1 "$(cat "$RIG_DATA/foreign.hex")00"
rig_bg scan ostrelble scan --adapter hci0 --key "$(cat "$RIG_DATA/key")" --watchdog 0 --verbose
rig_wait_line scan "scanning on adapter hci0"
sleep "$(cat "$RIG_DATA/measure")"
rig_stop scan
