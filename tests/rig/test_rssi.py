#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""RSSI 127, HCI's "not available", as btvirt's controllers report it for
every advertisement: no number anywhere. Usage: test_rssi.py [--keep DIR]"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rig  # noqa: E402


class Rssi(rig.RigTest):
    scenarios = ["rssi"]

    @classmethod
    def prepare(cls, data):
        rig.write_advertisements(data / "rssi/ads", {"first": rig.reencrypted("solar", 0x3001),
                                                     "solar": rig.reencrypted("solar", 0x3002)})
        rig.write_keys(data / "rssi/keys.in", [("@ADDR1@", rig.KEY_HEX, "porch")])

    def test_json_says_null(self):
        r = self.result("rssi")
        readings = r.json_lines("scan.out")
        self.check(readings, "no reading", r)
        for x in readings:
            self.assertIn("rssi_dbm", x)
            self.assertIsNone(x["rssi_dbm"])
        devices = json.loads(r.text("devices.out") or "[]") if r.text("devices.out").startswith("[") else \
            r.json_lines("devices.out")
        ours = [d for d in devices if d.get("address") == r.text("advertiser").strip()]
        self.check(ours, "devices did not list the advertiser", r)
        self.assertIsNone(ours[0]["rssi_dbm"])
        self.assertIsNone(ours[0]["best_rssi_dbm"])

    def test_prometheus_and_home_assistant_have_no_rssi(self):
        r = self.result("rssi")
        prom = r.text("prom/ostrelble.prom")
        self.check("ostrelble_battery_voltage" in prom or "13.24" in prom, "no reading in the Prometheus file", r)
        self.assertNotIn("rssi", prom)
        mqtt = r.lines("sub.out")
        self.check(any("/state " in x for x in mqtt), "no state on MQTT", r)
        self.assertEqual([x for x in mqtt if "rssi" in x.split(" ", 1)[0]], [])
        for x in mqtt:
            topic, _, payload = x.partition(" ")
            if topic.endswith("/config"):
                self.assertNotIn("rssi", payload, topic)

    def test_a_btsnoop_capture_of_the_reports_says_null(self):
        r = self.result("rssi")
        self.check(r.text("capture.status").strip() == "0", "decoding the capture failed", r)
        readings = r.json_lines("capture.out")
        self.check(readings, "the capture held no reading", r)
        for x in readings:
            self.assertIsNone(x["rssi_dbm"])


if __name__ == "__main__":
    rig.main()
