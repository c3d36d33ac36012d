#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ostrelble simulate: a scenario's capture, read by Debian's tshark and
replayed by decode --file, holds at every packet's time the values the
scenario's curves give there (computed here from the documented formulas);
losses add up; the same seed makes the same bytes; the examples play.

Usage: test_simulate.py TOOL [TestClass ...]   (exit 77 without tshark)"""
import json
import math
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from datetime import datetime

from cli_support import json_lines, main, run

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples", "scenarios")
START = 1813536000  # 2027-06-21T00:00:00Z
KEY_A, KEY_B = "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "00112233445566778899aabbccddeeff"

SCENARIO = {
    "start": "2027-06-21T00:00:00Z", "utc_offset": 2, "duration": "6h", "interval": 120, "seed": 3,
    "devices": [
        {"address": "C0:FF:EE:00:00:01", "key": KEY_A, "type": "solar", "name": "solar", "rssi": {"min": -80, "max": -60},
         "loss": 0.25,
         "fields": {"state": {"schedule": {"00:00": "off", "06:30": "bulk", "07:00": "abs"}},
                    "pv_power_w": {"daily": {"max": 300, "sunrise": "05:00", "sunset": "09:00"}},
                    "yield_today_wh": {"energy": "pv_power_w"},
                    "battery_voltage_v": {"ramp": {"from": 12.0, "to": 14.4}},
                    "battery_current_a": {"walk": {"start": 5, "step": 0.5, "min": 0, "max": 10}},
                    "load_current_a": None}},
        {"address": "C0:FF:EE:00:00:02", "key": KEY_B, "type": 2, "interval": "5m", "rssi": -50,
         "fields": {"voltage_v": 12.8, "soc_percent": {"ramp": {"from": 50, "to": 80, "period": "1h"}},
                    "temperature_c": 21.5}},
    ],
}


def unix_time(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f%z").timestamp()


class Simulate(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def simulate(self, scenario, *extra):
        path = os.path.join(self.dir, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        out = os.path.join(self.dir, "capture.btsnoop")
        status, _, summary = run(["simulate", path, "--output", out, *extra])
        self.assertEqual(status, 0, summary)
        status, keys, err = run(["simulate", path, "--keys"])
        self.assertEqual(status, 0, err)
        key_file = os.path.join(self.dir, "keys")
        with open(key_file, "w") as f:
            f.write(keys)
        os.chmod(key_file, 0o600)
        return out, key_file, summary

    def test_capture_holds_the_scenarios_values(self):
        capture, keys, _ = self.simulate(SCENARIO)
        status, out, err = run(["decode", "--keys", keys, "--file", capture, "--json"])
        self.assertEqual((status, err), (0, ""))
        readings = json_lines(out)
        by_device = {}
        for r in readings:
            by_device.setdefault(r["address"], []).append(r)
        solar, batmon = by_device["C0:FF:EE:00:00:01"], by_device["C0:FF:EE:00:00:02"]
        # Every 5 minutes over six hours, none lost; the solar charger every 2
        # minutes with a quarter lost.
        self.assertEqual(len(batmon), 72)
        self.assertTrue(100 < len(solar) < 170, len(solar))
        last = None
        for r in solar:
            t = unix_time(r["time"]) - START
            local = (t + 7200) % 86400
            self.assertEqual(r["state_name"], "off" if local < 6.5 * 3600 else "bulk" if local < 7 * 3600 else "absorption")
            pv = 300 * math.sin(math.pi * (local - 5 * 3600) / (4 * 3600)) if 5 * 3600 < local < 9 * 3600 else 0
            self.assertAlmostEqual(r["pv_power_w"], pv, delta=1.0)
            self.assertAlmostEqual(r["battery_voltage_v"], 12.0 + 2.4 * t / 21600, delta=0.011)
            self.assertTrue(0 <= r["battery_current_a"] <= 10)
            self.assertIsNone(r["load_current_a"])
            self.assertTrue(-80 <= r["rssi_dbm"] <= -60)
            self.assertEqual(r["yield_today_wh"] % 10, 0)
            if last is not None:
                self.assertGreaterEqual(r["yield_today_wh"], last)
            last = r["yield_today_wh"]
        # The energy so far, about the integral of the sine from sunrise to
        # the last reading: 300 W x 4 h / pi x (1 - cos(pi x hours since / 4)).
        hours = (unix_time(solar[-1]["time"]) - START + 7200) % 86400 / 3600 - 5
        self.assertAlmostEqual(last, 300 * 4 / math.pi * (1 - math.cos(math.pi * hours / 4)), delta=25)
        previous = None
        for r in batmon:
            t = unix_time(r["time"]) - START
            self.assertEqual((r["voltage_v"], r["temperature_c"], r["aux_mode"], r["rssi_dbm"]), (12.8, 21.5, 2, -50))
            self.assertAlmostEqual(r["soc_percent"], 50 + 30 * (t % 3600) / 3600, delta=0.11)
            if previous is not None:
                # The interval, up to the link layer's 10 ms advDelay.
                self.assertTrue(300 <= t - previous <= 300.011, t - previous)
            previous = t

    def test_tshark_reads_what_decode_replays(self):
        capture, keys, err = self.simulate(SCENARIO)
        self.assertRegex(err, r"simulated 2 devices: (\d+) advertisements sent, (\d+) lost, (\d+) written")
        sent, lost, written = map(int, __import__("re").search(r"(\d+) advertisements sent, (\d+) lost, (\d+) written",
                                                                  err).groups())
        self.assertEqual(sent, lost + written)
        fields = subprocess.run(["tshark", "-n", "-r", capture, "-T", "fields", "-E", "separator=|",
                                 "-e", "frame.time_epoch", "-e", "bthci_evt.bd_addr", "-e", "bthci_evt.rssi",
                                 "-e", "btcommon.eir_ad.entry.company_id"],
                                capture_output=True, text=True, check=True).stdout.split("\n")[:-1]
        self.assertEqual(len(fields), written)
        status, out, _ = run(["decode", "--keys", keys, "--file", capture, "--json"])
        self.assertEqual(status, 0)
        for line, r in zip(fields, json_lines(out)):
            when, address, rssi, company = line.split("|")
            self.assertAlmostEqual(float(when), unix_time(r["time"]), delta=1e-6)
            self.assertEqual((address.upper(), int(rssi), company), (r["address"], r["rssi_dbm"], "0x02e1"))

    def test_same_seed_same_bytes(self):
        a, _, _ = self.simulate(SCENARIO)
        with open(a, "rb") as f:
            first = f.read()
        b, _, _ = self.simulate(SCENARIO)
        with open(b, "rb") as f:
            self.assertEqual(f.read(), first)
        c, _, _ = self.simulate(SCENARIO, "--seed", "4")
        with open(c, "rb") as f:
            self.assertNotEqual(f.read(), first)

    def test_output_to_a_fifo_is_written_into_it_not_replaced(self):
        # A FIFO (or a device) given as --output is written as it is; the
        # temporary file and rename of a regular file would put a file there.
        path = os.path.join(self.dir, "scenario.json")
        with open(path, "w") as f:
            json.dump(SCENARIO, f)
        fifo = os.path.join(self.dir, "capture.fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        status, _, err = run(["simulate", path, "--output", fifo])
        got = reader.communicate(timeout=60)[0]
        self.assertEqual(status, 0, err)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(got[:8], b"btsnoop\0")

    def test_examples_play_and_live_lines_decode(self):
        for name in ("van.json", "shore.json"):
            with self.subTest(name):
                path = os.path.join(EXAMPLES, name)
                status, keys, err = run(["simulate", path, "--keys"])
                self.assertEqual(status, 0, err)
                key_file = os.path.join(self.dir, name + ".keys")
                with open(key_file, "w") as f:
                    f.write(keys)
                os.chmod(key_file, 0o600)
                capture = os.path.join(self.dir, name + ".btsnoop")
                status, _, err = run(["simulate", path, "--output", capture, "--quiet"])
                self.assertEqual((status, err), (0, ""))
                status, out, err = run(["decode", "--keys", key_file, "--file", capture, "--json"])
                self.assertEqual((status, err), (0, ""))
                self.assertGreater(len(json_lines(out)), 500)
                # Live: an hour at 36000 times its pace, a tenth of a second.
                status, lines, err = run(["simulate", path, "--live", "--speed", "36000", "--duration", "1h",
                                          "--quiet"])
                self.assertEqual((status, err), (0, ""))
                status, out, err = run(["decode", "--keys", key_file, "--json"], lines)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(len(json_lines(out)), len(lines.splitlines()))

    def test_bad_scenarios_name_the_place(self):
        def device(**kw):
            d = {"address": "C0:FF:EE:00:00:01", "key": KEY_A, "type": "solar"}
            d.update(kw)
            return {"duration": 600, "devices": [d]}
        cases = [
            (device(fields={"battery_voltage_v": 400}), "battery_voltage_v: 400.00 is out of range"),
            (device(fields={"pv_power_w": {"daily": {"max": 1, "sunrise": "9"}}}),
             "devices[0].fields.pv_power_w.daily.sunrise: expected a time of day HH:MM"),
            (device(fields={"pv_power_w": {"sine": {}}}), "devices[0].fields.pv_power_w: unknown kind 'sine'"),
            (device(colour="red"), "devices[0].colour: not a device setting"),
            (device(type="kq device"), "devices[0].type: record type 7 has no layout to simulate"),
            (device(key="00"), "devices[0].key: expected a key of 32 hex digits"),
            ({"devices": []}, "devices: expected a list of at least one device"),
        ]
        for scenario, message in cases:
            with self.subTest(message):
                path = os.path.join(self.dir, "bad.json")
                with open(path, "w") as f:
                    json.dump(scenario, f)
                out = os.path.join(self.dir, "bad.btsnoop")
                status, _, err = run(["simulate", path, "--output", out])
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(out), "a failed run leaves no capture")
        self.assertEqual(os.listdir(self.dir), ["bad.json"], "nor a temporary file")


if __name__ == "__main__":
    if shutil.which("tshark") is None:
        print("tshark missing", file=sys.stderr)
        sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else 77)
    main(__doc__)
