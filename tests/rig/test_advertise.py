#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""`ostrelble advertise` on one virtual controller, `ostrelble scan` on
another, through bluetoothd 5.66: the readings heard are the scenario's
values at each advertisement's time. Usage: test_advertise.py [TestClass ...]"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rig  # noqa: E402

INTERVAL, DURATION = 2, 16
# Each advertisement k (at k x 2 s) carries 12.00 V + 0.30 V x k: the ramp
# from 12.0 to 14.4 V over the 16 s.
SCENARIO = {
    "duration": DURATION, "seed": 5,
    "devices": [{"address": "C0:FF:EE:00:00:01", "key": rig.KEY_HEX, "type": "solar", "model_id": 0xA060,
                 "interval": INTERVAL,
                 "fields": {"state": "bulk", "battery_voltage_v": {"ramp": {"from": 12.0, "to": 14.4}},
                            "pv_power_w": 340, "yield_today_wh": 1200, "load_current_a": None}}],
}


class Advertise(rig.RigTest):
    scenarios = ["advertise", "advertise-public"]

    @classmethod
    def prepare(cls, data):
        for name in cls.scenarios:
            folder = data / name
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "scenario.json").write_text(json.dumps(SCENARIO))
        (data / "advertise/key").write_text(rig.KEY_HEX + "\n")
        rig.write_keys(data / "advertise-public/keys.in", [("@ADDR1@", rig.KEY_HEX, "stand-in")])

    def test_scan_hears_a_broadcasts_values_as_they_change(self):
        r = self.result("advertise")
        readings = r.json_lines("scan.out")
        # Broadcast, so from a random address of the kernel's, not hci1's own.
        self.check(readings and all(x["address_type"] == "random" and x["address"] != r.text("advertiser").strip()
                                    for x in readings), "not from a random address", r)
        self.check_values(r, readings)

    def test_scan_hears_a_connectable_advertisement_from_the_adapters_address(self):
        r = self.result("advertise-public")
        readings = r.json_lines("scan.out")
        self.check(readings and all(x["address"] == r.text("advertiser").strip() and x["address_type"] == "public"
                                    and x["name"] == "stand-in" for x in readings), "not from hci1's address", r)
        self.check_values(r, readings)

    def check_values(self, r, readings):
        self.check(r.text("advertise.status").strip() == "0", "advertise failed", r)
        # One reading per advertisement at least once; the controller may
        # report one twice, and the first may come before the scan listens.
        steps = {}
        for x in readings:
            k = round((x["battery_voltage_v"] - 12.0) / 0.3, 6)
            self.check(k == int(k) and 0 <= k < DURATION / INTERVAL, f"a voltage off the ramp: {x}", r)
            steps.setdefault(int(k), set()).add(x["nonce"])
            for field, value in {"state_name": "bulk", "pv_power_w": 340, "yield_today_wh": 1200,
                                 "load_current_a": None}.items():
                self.assertEqual(x[field], value, field)
        self.check(len(steps) >= DURATION / INTERVAL - 2, f"values heard: {sorted(steps)}", r)
        # A new nonce with each value, one after another.
        nonces = {k: n.pop() for k, n in steps.items() if len(n) == 1}
        self.check(len(set(n - k for k, n in nonces.items())) == 1, f"nonces {nonces}", r)
        self.assertIn("advertised 8 readings", r.text("advertise.err"))


if __name__ == "__main__":
    rig.main()
