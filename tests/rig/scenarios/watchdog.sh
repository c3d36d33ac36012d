# SPDX-License-Identifier: MIT
# The watchdog on a controller that stops delivering while bluetoothd still
# believes it scans: btvirt (every virtual controller) stopped with SIGSTOP
# while hci1 advertises another company's data, new data every half second
# (an unchanged advertisement is reported once per discovery cycle: see
# gaps.sh), then SIGCONT.
# The last scenario's controllers gone (the kernel removes them a moment
# after their emulator ends).
rig_wait_for "no controllers left" sh -c '! ls /sys/class/bluetooth 2>/dev/null | grep -q ^hci'
rig_dbus
rig_btvirt 2
rig_bluetoothd
rig_adapter_ready hci0
rig_adapter_ready hci1
key=$(cat "$RIG_DATA/key")
rig_bg foreign sh -c '. /rig/vm/lib.sh; n=0; while :; do n=$(((n + 1) % 256));
    rig_btmgmt --index 1 rm-adv 1 >/dev/null 2>&1
    rig_btmgmt --index 1 add-adv -c -d "$(cat "$RIG_DATA/foreign.hex")$(printf %02x $n)" 1 >/dev/null 2>&1
    sleep 0.5; done'
rig_bg scan ostrelble scan --adapter hci0 --key "$key" --json --verbose --watchdog "$(cat "$RIG_DATA/period")"
rig_wait_line scan "scanning on adapter hci0"
rig_wait_for "the foreign advertiser heard" sh -c '[ "$(grep -c "skipped: other companies" scan.err)" -ge 3 ]'
# A whole period while it hears: no step.
sleep "$(cat "$RIG_DATA/period")"
rig_count "watchdog:" scan.err >steps-before-fault
rig_signal btvirt STOP
say "btvirt stopped"
rig_wait_line scan "switching it off and on" 60
rig_signal btvirt CONT
say "btvirt continued"
# The stall leaves the advertiser hci1 unable to advertise (its enable
# answers EBUSY): switched off and on, it is again; hci0 is the watchdog's.
rig_stop foreign
rig_btmgmt --index 1 power off >/dev/null 2>&1
rig_btmgmt --index 1 power on >/dev/null 2>&1
rig_adapter_ready hci1
# The controller may still be busy with what the loop asked of it.
ours() {
    rig_btmgmt --index 1 rm-adv 1 >/dev/null 2>&1
    rig_btmgmt --index 1 add-adv -c -d "$(cat "$RIG_DATA/ours.hex")" 1 | grep -q "Instance added"
}
rig_wait_for "our advertisement" ours
rig_wait_line scan "hears advertisements again" 60
rig_wait_for "a reading after the fault" rig_at_least scan.out 1
rig_stop scan
