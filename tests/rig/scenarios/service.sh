# SPDX-License-Identifier: MIT
# The shipped unit under systemd as PID 1: started with its hardening and the
# package's user, readings from the virtual radio to the mosquitto in the VM
# and to the node exporter's folder as Debian makes it, the tool's messages
# in the journal, a stop within 5 s.
rig_btvirt 2
systemctl start bluetooth
rig_wait_for "bluetoothd on the system bus" bluez_on_bus
rig_adapter_ready hci0
rig_adapter_ready hci1
systemctl is-active mosquitto >mosquitto.state 2>&1 || systemctl start mosquitto
rig_wait_for "mosquitto" mosquitto_pub -h localhost -t probe -m x

rig_keys "$RIG_DATA/keys.in" /etc/ostrelble/keys 1
rig_address 1 >advertiser
# As Debian's prometheus-node-exporter makes it.
install -d -m 755 -o root -g root /var/lib/prometheus/node-exporter
cat >>/etc/ostrelble/gateway.conf <<'CONF'
adapter = hci0
prometheus = /var/lib/prometheus/node-exporter/ostrelble.prom
gateway-id = rig
CONF
rig_bg sub mosquitto_sub -h localhost -v -t 'ostrelble/#' -t 'homeassistant/#'

systemctl start ostrelble-gateway
rig_wait_for "the gateway to scan" sh -c 'journalctl -u ostrelble-gateway --no-pager | grep -q "scanning on adapter"'
rig_advertise 1 "$(cat "$RIG_DATA/ads/first.hex")"
rig_wait_for "a state on MQTT" grep -q '^ostrelble/.*/state ' sub.out
rig_wait_for "the Prometheus file" test -s /var/lib/prometheus/node-exporter/ostrelble.prom
cp /var/lib/prometheus/node-exporter/ostrelble.prom prom.txt
stat -c '%a %U %G' /var/lib/prometheus/node-exporter/ostrelble.prom >prom.mode
stat -c '%a %U %G' /var/lib/prometheus/node-exporter >prom.dir
systemctl show ostrelble-gateway -p User -p MainPID -p ActiveState >show.running
ps -o user:20=,group:20=,supgrp:60= -p "$(systemctl show ostrelble-gateway -p MainPID --value)" >process.user
systemd-analyze security ostrelble-gateway --no-pager >security.txt 2>&1
t0=$(date +%s.%N)
systemctl stop ostrelble-gateway
t1=$(date +%s.%N)
echo "$t1 $t0" | awk '{printf "%.2f\n", $1 - $2}' >stop.seconds
systemctl show ostrelble-gateway -p Result -p ExecMainStatus >show.stopped
journalctl -u ostrelble-gateway --no-pager -o cat >journal.txt

