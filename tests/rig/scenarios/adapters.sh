# SPDX-License-Identifier: MIT
# Several adapters: `scan --adapter all` starts before any controller is
# there and takes the three btvirt then makes; hci2 advertises, hci0 and
# hci1 hear each advertisement. A second scan names hci0 and hci1 and
# merges the twins with --changes.
# The last scenario's controllers gone (the kernel removes them a moment
# after their emulator ends).
rig_wait_for "no controllers left" sh -c '! ls /sys/class/bluetooth 2>/dev/null | grep -q ^hci'
rig_dbus
rig_bluetoothd
key=$(cat "$RIG_DATA/key")
rig_bg all ostrelble scan --adapter all --key "$key" --json --watchdog 0
rig_wait_line all "scanning on every adapter (none yet: waiting for one)"
rig_btvirt 3
for i in 0 1 2; do
    rig_adapter_ready "hci$i"
    rig_wait_line all "adapter hci$i appeared; scanning on it too"
done
rig_bg changes ostrelble scan --adapter hci0 --adapter hci1 --changes --key "$key" --json
rig_wait_line changes "scanning on adapters hci0, hci1"
rig_address 2 >advertiser
n=0
for ad in $(ls "$RIG_DATA"/ads/*.hex | sort); do
    n=$((n + 1))
    rig_advertise 2 "$(cat "$ad")"
    # Heard by both scanning adapters (the nonce is the ad's own).
    nonce=$(cat "$RIG_DATA/ads/$(basename "$ad" .hex).nonce")
    for a in hci0 hci1; do
        rig_wait_for "ad $n heard by $a" sh -c "grep '\"adapter\":\"$a\"' all.out | grep -q '\"nonce\":$nonce,'"
    done
    rig_wait_for "ad $n through --changes" sh -c "grep -q '\"nonce\":$nonce,' changes.out"
done
rig_stop all
rig_stop changes
