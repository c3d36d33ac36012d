#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rig's scan tests: `ostrelble scan` and `devices` through the kernel,
mgmt, bluetoothd 5.66 and D-Bus, with what another virtual controller
advertises. Usage: test_scan.py [--keep DIR] [TestClass ...]"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rig  # noqa: E402
from rig import BATMON, SOLAR, reencrypted  # noqa: E402

class Scan(rig.RigTest):
    scenarios = ["scan"]
    # The stream hci1 advertises, in order: (vector, nonce, values).
    STREAM = [("solar", 0x2001, SOLAR), ("batmon", 0x2002, BATMON), ("solar", 0x2003, SOLAR)]

    @classmethod
    def prepare(cls, data):
        rig.write_advertisements(data / "scan/ads", {f"{i:02d}": reencrypted(name, nonce)
                                                    for i, (name, nonce, _) in enumerate(cls.STREAM)})
        rig.write_advertisements(data / "scan", {"devices": reencrypted("solar", 0x2004)})
        rig.write_keys(data / "scan/keys.in", [("@ADDR1@", rig.KEY_HEX, "porch")])

    def test_each_advertisement_is_decoded_with_the_advertisers_address(self):
        r = self.result("scan")
        address = r.text("advertiser").strip()
        readings = r.json_lines("scan.out")
        self.check(len(readings) >= len(self.STREAM), "fewer readings than advertisements", r)
        # Each advertisement once, in order (a controller may report one twice).
        nonces = list(dict.fromkeys(x["nonce"] for x in readings))
        self.check(nonces == [n for _, n, _ in self.STREAM], f"nonces {nonces}", r)
        for reading in readings:
            expected = next(v for _, n, v in self.STREAM if n == reading["nonce"])
            for field, value in expected.items():
                self.assertEqual(reading[field], value, field)
            self.assertEqual(reading["address"], address)
            self.assertEqual(reading["address_type"], "public")
            self.assertEqual(reading["name"], "porch")

    def test_devices_lists_the_advertiser_with_its_key_matching(self):
        r = self.result("scan")
        self.check(r.text("devices.status").strip() == "0", "devices failed", r)
        rows = [line for line in r.lines("devices.out") if line.startswith(r.text("advertiser").strip())]
        self.check(len(rows) == 1, "the advertiser is not listed once", r)
        self.assertIn("key check byte matches", rows[0])
        self.assertIn("battery 13.24 V", rows[0])


if __name__ == "__main__":
    rig.main()
