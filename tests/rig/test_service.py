#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The gateway's systemd unit as the Debian package ships it, under systemd
as PID 1 in the rig. Usage: test_service.py [--keep DIR]"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rig  # noqa: E402


def props(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


class Service(rig.RigTest):
    scenarios = ["service"]
    mode = "systemd"

    @classmethod
    def prepare(cls, data):
        rig.write_advertisements(data / "service/ads", {"first": rig.reencrypted("solar", 0x5001)})
        rig.write_keys(data / "service/keys.in", [("@ADDR1@", rig.KEY_HEX, "porch")])

    def test_readings_reach_mosquitto_from_the_package_user(self):
        r = self.result("service")
        address = r.text("advertiser").strip()
        states = [x for x in r.lines("sub.out") if x.startswith(f"ostrelble/{address}/state ")]
        self.check(states and '"battery_voltage_v":13.24' in states[0], "no state with the reading", r)
        self.check(r.text("process.user").split()[:2] == ["ostrelble", "ostrelble"], "not the package's user", r)
        self.assertIn("bluetooth", r.text("process.user"))

    def test_the_prometheus_file_is_written_for_the_exporter(self):
        r = self.result("service")
        self.check("ostrelble_battery_voltage_volts" in r.text("prom.txt"), "no reading in the file", r)
        self.assertEqual(r.text("prom.mode").split(), ["644", "ostrelble", "ostrelble"])
        self.assertEqual(r.text("prom.dir").split(), ["775", "root", "ostrelble"])
        self.assertNotIn("Permission denied", r.text("journal.txt"))

    def test_the_journal_has_the_tools_messages_and_stop_is_quick(self):
        r = self.result("service")
        self.check("ostrelble: scanning on adapter hci0" in r.text("journal.txt"), "no message in the journal", r)
        self.check(float(r.text("stop.seconds")) < 5, f"stop took {r.text('stop.seconds')} s", r)
        self.assertEqual(props(r.text("show.stopped")).get("Result"), "success")

    def test_security_figure(self):
        r = self.result("service")
        m = re.search(r"Overall exposure level for ostrelble-gateway.service: (\d+\.\d+) (\w+)", r.text("security.txt"))
        self.check(m, "no figure from systemd-analyze security", r)
        print(f"\nsystemd-analyze security: {m.group(1)} {m.group(2)}", file=sys.stderr)
        self.assertLess(float(m.group(1)), 3.0)


class ServiceConfigError(rig.RigTest):
    scenarios = ["service-config-error"]
    mode = "systemd"

    def test_a_config_error_is_not_restarted(self):
        r = self.result("service-config-error")
        p = props(r.text("show.config-error"))
        self.check(p.get("ExecMainStatus") == "2" and p.get("NRestarts") == "0", f"{p}", r)
        self.assertIn("no-such-setting", r.text("journal.config-error"))


if __name__ == "__main__":
    rig.main()
