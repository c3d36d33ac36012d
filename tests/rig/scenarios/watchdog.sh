# SPDX-License-Identifier: MIT
# The watchdog on a controller that stops delivering while bluetoothd still
# believes it scans: btvirt (every virtual controller) stopped with SIGSTOP
# while hci1 advertises another company's data, then SIGCONT. Before the
# fault, dbus-monitor times what bluetoothd reports of a steady advertiser.
# What an earlier scenario left running stopped by its recorded pids (the
# runner's cleanup runs without RIG_PIDS), and its controllers gone.
own=$RIG_PIDS
for left in /rig/out/*/.pids; do
    [ "$left" != "$own" ] && [ -f "$left" ] && { RIG_PIDS=$left; rig_stop_all; }
done
RIG_PIDS=$own
rig_wait_for "no controllers left" sh -c '! ls /sys/class/bluetooth 2>/dev/null | grep -q ^hci'
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
key=$(cat "$RIG_DATA/key")
rig_advertise 1 "$(cat "$RIG_DATA/foreign.hex")"
rig_bg monitor dbus-monitor --system "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"
rig_bg scan ostrelble scan --adapter hci0 --key "$key" --json --verbose --watchdog "$(cat "$RIG_DATA/period")"
rig_wait_line scan "scanning on adapter hci0"
rig_wait_line scan "skipped: other companies"
sleep "$(cat "$RIG_DATA/measure")"
rig_stop monitor
rig_signal btvirt STOP
say "btvirt stopped"
rig_wait_line scan "switching it off and on" 60
rig_signal btvirt CONT
say "btvirt continued"
rig_wait_line scan "hears advertisements again" 60
rig_advertise 1 "$(cat "$RIG_DATA/ours.hex")"
rig_wait_for "a reading after the fault" rig_at_least scan.out 1
rig_stop scan
rig_stop_all
