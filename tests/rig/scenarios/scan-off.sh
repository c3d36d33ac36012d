# SPDX-License-Identifier: MIT
# A silent scanner the watchdog wakes with a restart: the controller's
# scanning switched off behind the kernel's back (HCI LE Set Scan Enable,
# disable, sent raw with hcitool), so the kernel and bluetoothd still say
# Discovering while nothing comes. hci1 advertises another company's data,
# new every half second. First a scan without the watchdog stays deaf,
# then one with it starts discovery again and hears.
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
heard() { [ "$(grep -c "skipped: other companies" "$1.err")" -ge "$2" ]; }
scan_off() {
    hcitool -i hci0 cmd 0x08 0x000c 0x00 0x00 >>hcitool.log 2>&1
    dbus-send --system --print-reply --dest=org.bluez /org/bluez/hci0 org.freedesktop.DBus.Properties.Get \
        string:org.bluez.Adapter1 string:Discovering >"discovering.$1" 2>&1
}

rig_bg deaf ostrelble scan --adapter hci0 --key "$key" --json --verbose --watchdog 0
rig_wait_line deaf "scanning on adapter hci0"
rig_wait_for "the advertiser heard without the watchdog" heard deaf 3
scan_off deaf
sleep 1
rig_count "skipped: other companies" deaf.err >deaf.before
sleep 10
rig_count "skipped: other companies" deaf.err >deaf.after
rig_stop deaf

rig_bg scan ostrelble scan --adapter hci0 --key "$key" --json --verbose --watchdog "$(cat "$RIG_DATA/period")"
rig_wait_line scan "scanning on adapter hci0"
rig_wait_for "the advertiser heard with the watchdog" heard scan 3
scan_off scan
rig_wait_line scan "starting discovery again"
rig_wait_line scan "hears advertisements again"
rig_stop foreign
rig_stop scan
