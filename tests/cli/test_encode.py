#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ostrelble encode: decode --json's readings back into the reference
advertisements, every output form read by decode, refusals that name the
field, and the payload checked against python3-cryptography's AES-CTR.

Usage: test_encode.py TOOL [TestClass ...]"""
import json
import os
import struct
import sys
import unittest

from cli_support import DEV1, KEY, _REFERENCE, json_lines, main, run

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import advertisement  # noqa: E402


def decode_json(adv, *extra):
    status, out, err = run(["decode", "--json", "--key", KEY, *extra, adv])
    assert status == 0, err
    return out


class Encode(unittest.TestCase):
    def test_references_are_fixed_points(self):
        # decode --json | encode with the reference's own plaintext as the base
        # gives its 31 bytes; without, its bytes where the layout has fields.
        for v in _REFERENCE["vectors"]:
            if v["name"] == "kq":
                continue
            with self.subTest(v["name"]):
                reading = decode_json(v["advertisement"])
                status, out, err = run(["encode", "--key", KEY, "--raw-codes", "--fill", v["plaintext"]], reading)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.strip(), v["advertisement"])
                status, out, err = run(["encode", "--key", KEY, "--raw-codes"], reading)
                self.assertEqual(status, 0, err)
                again = decode_json(out.strip())
                drop = ("line", "nonce")
                self.assertEqual({k: x for k, x in json.loads(again).items() if k not in drop},
                                 {k: x for k, x in json.loads(reading).items() if k not in drop})
                self.assertEqual(out[:20], v["advertisement"][:20])  # header, nonce and key check

    def test_every_form_decodes_to_the_reading(self):
        fields = ["state=abs", "battery_voltage_v=14.41", "battery_current_a=-3.2", "pv_power_w=0",
                  "yield_today_wh=5430", "load_current_a=12.5"]
        base = ["encode", "--key", KEY, "--type", "solar charger", "--nonce", "0x0102", "--address", DEV1]
        want = None
        for form, decode_opts in [("mfr", []), ("mfr-no-company", ["--form", "mfr-no-company"]), ("company", []),
                                  ("ad", []), ("line", []), ("bleak", []), ("bluetoothctl", []), ("json", [])]:
            with self.subTest(form):
                status, out, err = run(base + ["--form", form] + fields)
                self.assertEqual((status, err), (0, ""))
                status, got, err = run(["decode", "--json", "--key", KEY] + decode_opts, out)
                self.assertEqual(status, 0, err)
                [reading] = json_lines(got)
                for k in ("line", "address", "rssi_dbm"):  # a receiver's line has an RSSI
                    reading.pop(k, None)
                want = want or reading
                self.assertEqual(reading, want)
        self.assertEqual((want["state_name"], want["battery_voltage_v"], want["battery_current_a"],
                          want["yield_today_wh"], want["load_current_a"], want["nonce"]),
                         ("absorption", 14.41, -3.2, 5430, 12.5, 0x0102))
        # A receiver's JSON line, as the relay forms it.
        status, out, err = run(base + ["--form", "json", "--rssi", "-71"] + fields)
        self.assertEqual(status, 0, err)
        line = json.loads(out)
        self.assertEqual(list(line), ["id", "rssi", "manufacturerdata"])
        self.assertEqual((line["id"], line["rssi"]), (DEV1, -71))
        self.assertTrue(line["manufacturerdata"].startswith("e102100000000102"))

    def test_payload_against_an_independent_cipher(self):
        # Battery monitor and AC charger, the two bit-packed layouts, packed
        # here by hand and decrypted with python3-cryptography.
        try:
            import cryptography  # noqa: F401
        except ImportError:
            if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1":
                raise
            self.skipTest("python3-cryptography missing")
        key = bytes.fromhex(KEY)
        status, out, err = run(["encode", "--key", KEY, "--type", "2", "--nonce", "77", "remaining_minutes=600",
                                "voltage_v=12.8", "alarm=0", "temperature_c=25", "current_a=-2.5",
                                "consumed_ah=-50", "soc_percent=85.5"])
        self.assertEqual(status, 0, err)
        adv = bytes.fromhex(out.strip())
        bits = 2 | ((-2500 & 0x3FFFFF) << 2) | (500 << 24) | (855 << 44)
        want = struct.pack("<HhHH", 600, 1280, 0, 29815) + bits.to_bytes(7, "little")
        self.assertEqual(advertisement.payload(adv, key), want)
        status, out, err = run(["encode", "--key", KEY, "--type", "ac", "--nonce", "200", "state=float",
                                "voltage1_v=14.4", "current1_a=10", "temperature_c=35", "ac_current_a=1.2"])
        self.assertEqual(status, 0, err)
        adv = bytes.fromhex(out.strip())
        stream = 5 | (1440 << 16) | (100 << 29) | (0x1FFF << 40) | (0x7FF << 53) | (0x1FFF << 64) | (0x7FF << 77) \
            | (75 << 88) | (12 << 95)
        self.assertEqual(advertisement.payload(adv, key), stream.to_bytes(13, "little"))
        self.assertEqual(adv[:10], advertisement.advertisement(key, b"", record_type=8, nonce=200, model_id=0))

    def test_refusals_name_the_field(self):
        cases = [
            (["--type", "solar", "battery_voltage_v=400"], "battery_voltage_v: 400.00 is out of range (-327.68 to 327.67)"),
            (["--type", "batmon", "pv_power_w=3"], "pv_power_w: a field of the solar charger, not of the battery monitor"),
            (["--type", "dcdc", "state=8"], "state: 8 has no name"),
            (["--type", "dcdc", "error=3"], "error: 3 has no name"),
            (["--type", "ac", "temperature_c=90"], "temperature_c: 90 is out of range (-40 to 86, or null"),
            (["--type", "7", "voltage_v=1"], "record type 7 (kq device) has no payload layout"),
        ]
        for args, message in cases:
            with self.subTest(message):
                status, out, err = run(["encode", "--key", KEY] + args)
                self.assertEqual((status, out), (1, ""))
                self.assertIn(message, err)
        status, out, err = run(["encode", "--key", KEY, "--raw-codes", "--type", "dcdc", "state=8", "error=3"])
        self.assertEqual(status, 0, err)
        self.assertIn('"state":8', decode_json(out.strip()))
        # Lines on standard input: a bad one is named, the others go on.
        lines = "\n".join([decode_json(_REFERENCE["vectors"][0]["advertisement"]).strip(), "{\"record_type\":",
                           json.dumps({"record_type": 4, "input_voltage_v": 700})]) + "\n"
        status, out, err = run(["encode", "--key", KEY], lines)
        self.assertEqual(status, 1)
        self.assertEqual(len(out.splitlines()), 1)
        self.assertIn("line 2: not a JSON object", err)
        self.assertIn("line 3: input_voltage_v: 700.00 is out of range", err)

    def test_usage_errors(self):
        for args, message in [(["--type", "solar"], "encode needs a key"),
                              (["--key", KEY, "--type", "sun"], "--type"),
                              (["--key", KEY, "--nonce", "65536", "--type", "1"], "--nonce"),
                              (["--key", KEY, "--type", "1", "--fill", "00" * 22], "--fill"),
                              (["--key", KEY, "--type", "1", "volts"], "is not FIELD=VALUE")]:
            with self.subTest(args):
                status, out, err = run(["encode"] + args)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)


if __name__ == "__main__":
    main(__doc__)
