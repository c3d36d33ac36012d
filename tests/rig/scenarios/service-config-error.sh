# SPDX-License-Identifier: MIT
# The shipped unit with a config error: the tool exits 2 and the unit fails,
# never restarted (RestartPreventExitStatus=2).
echo "no-such-setting = 1" >>/etc/ostrelble/gateway.conf
install -m 600 /dev/null /etc/ostrelble/keys
systemctl start ostrelble-gateway
rig_wait_for "the unit to fail" sh -c 'systemctl is-failed ostrelble-gateway | grep -qx failed'
# Absence of a restart can only be seen over time: past RestartSec (5 s).
sleep 8
systemctl show ostrelble-gateway -p NRestarts -p ExecMainStatus -p ActiveState >show.config-error
journalctl -u ostrelble-gateway --no-pager -o cat >journal.config-error
