#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Receivers' JSON reports of undecoded advertisements: as lines of
standard input and of files (decode), and from a broker (--mqtt-in).

Usage: test_receivers.py TOOL [TestClass ...]
"""
import json
import os
import tempfile
import unittest

import cli_support
import receivers
from cli_support import DEV1, DEV2, DEV3, KEY, SOLAR, json_lines, run


class ReceiverLines(unittest.TestCase):
    """decode takes a receiver's JSON report as one of the forms people paste."""

    HEX = SOLAR[4:]  # the bytes after the company id
    REPORTS = [
        # (what it shows, the line, address, rssi, time)
        ("id, rssi, company id first", receivers.report(DEV1, SOLAR, -71), DEV1, -71, None),
        ("mac for id, data without the company id, other fields ignored",
         json.dumps({"mac": DEV2, "rssi": -60, "manufacturerdata": HEX, "name": "SmartSolar", "txpower": 4,
                     "servicedata": "fe95aa"}), DEV2, -60, None),
        ("time in seconds since 1970", receivers.report(DEV3, SOLAR, -80, time=1797923400.5), DEV3, -80,
         "2026-12-22T07:10:00.500000Z"),
        ("time in RFC 3339", receivers.report(DEV1, SOLAR, time="2026-12-22T07:10:00.123456Z"), DEV1, None,
         "2026-12-22T07:10:00.123456Z"),
        ("spaces and upper-case hex", ' { "id" : "%s", "manufacturerdata" : "%s" } ' % (DEV2.lower(), SOLAR.upper()),
         DEV2, None, None),
    ]

    def test_reports_decode_like_the_hex_they_carry(self):
        lines = [r[1] for r in self.REPORTS]
        rc, out, err = run(["decode", "--key", KEY, "--json"], stdin="\n".join(lines) + "\n")
        self.assertEqual((rc, err), (0, ""))
        records = json_lines(out)
        self.assertEqual(len(records), len(self.REPORTS))
        for (what, _, address, rssi, when), rec in zip(self.REPORTS, records):
            with self.subTest(what):
                self.assertEqual(rec["address"], address)
                self.assertEqual(rec.get("rssi_dbm"), rssi)
                self.assertEqual(rec.get("time"), when)
                # The reference advertisement's values.
                self.assertEqual((rec["type"], rec["nonce"], rec["battery_voltage_v"], rec["pv_power_w"]),
                                 (1, 0x1234, 13.24, 340))

    def test_everything_else_is_counted_and_broken_ones_said_once(self):
        """Other companies' reports and other JSON are not ours; broken JSON is
        said once per kind and counted; none fails the run or stops it."""
        others = [receivers.report(DEV1, "4c000215" + "00" * 21, -50),  # another company
                  receivers.report(DEV2, "e102" + "20" * 8, -50)]        # ours, not product data
        hostile = [h for _, h in receivers.HOSTILE]
        huge = receivers.report(DEV1, SOLAR, -50, name="x" * 20000)
        lines = [h if isinstance(h, bytes) else h.encode() for h in others + hostile * 2 + [huge.encode()]]
        good = receivers.report(DEV1, SOLAR, -70).encode()
        stdin = b"\n".join(lines + [good]) + b"\n"
        rc, out, err = run(["decode", "--key", KEY, "--json"], stdin=stdin)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(json_lines(out)), 1, "the good report after them all")
        counts = {}
        for what, _ in receivers.HOSTILE:
            counts[what] = counts.get(what, 0) + 2
        counts["JSON over 16384 bytes"] = 1
        for what, n in counts.items():
            with self.subTest(what):
                self.assertIn(f"{n} {what}", err)
        for what in ("invalid JSON", "JSON nested too deep", "JSON not UTF-8", "receiver JSON with a bad field",
                     "JSON over 16384 bytes"):
            self.assertEqual(err.count(f"{what} (said once"), 1, err)
        self.assertNotIn("JSON without manufacturer data (said once", err, "expected noise is only counted")
        self.assertIn("1 other companies", err)
        self.assertIn(f"{len(lines)} skipped", err)

    def test_in_a_file_and_with_a_forced_form(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "relay.log")
            with open(path, "w") as f:
                f.write(receivers.report(DEV1, SOLAR, -65) + "\n" + receivers.report(DEV2, self.HEX, -66) + "\n")
            rc, out, err = run(["decode", "--key", KEY, "--json", "--file", path])
            self.assertEqual((rc, err), (0, ""))
            self.assertEqual([(r["address"], r["rssi_dbm"]) for r in json_lines(out)], [(DEV1, -65), (DEV2, -66)])
            # --form mfr: the bytes as they stand, so the short form is another company's.
            rc, out, err = run(["decode", "--key", KEY, "--json", "--form", "mfr", "--file", path])
            self.assertEqual(rc, 0, err)
            self.assertEqual(len(json_lines(out)), 1)
            self.assertIn("1 other companies", err)


if __name__ == "__main__":
    cli_support.main(__doc__)
