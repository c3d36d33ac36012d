#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""ostrelble advertise against a stand-in of bluetoothd's
LEAdvertisingManager1 on a private bus (dbus-daemon, python3-dbus): a
broadcast advertisement whose manufacturer data, read as bluetoothd reads
it, holds the scenario's values and a new nonce every interval; refusals and
a release end the run with a message. The real bluetoothd: tests/rig.

Usage: test_advertise.py TOOL [TestClass ...]   (exit 77 without python3-dbus)"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from cli_support import KEY, json_lines, main

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "advertising_standin.py")

SCENARIO = {
    "duration": 5, "seed": 2,
    "devices": [
        {"address": "C0:FF:EE:00:00:09", "key": "00" * 16, "type": "batmon", "name": "other"},
        {"address": "C0:FF:EE:00:00:01", "key": KEY, "type": "solar", "name": "roof", "interval": 1,
         "fields": {"state": "float", "battery_voltage_v": {"ramp": {"from": 13.0, "to": 14.0}},
                    "pv_power_w": 120}},
    ],
}


class Advertise(unittest.TestCase):
    def setUp(self):
        import bluez_bus
        self.bus = bluez_bus.PrivateBus()
        self.addCleanup(self.bus.close)
        self.dir = tempfile.mkdtemp(dir=self.bus.dir)
        self.scenario = os.path.join(self.dir, "scenario.json")
        with open(self.scenario, "w") as f:
            json.dump(SCENARIO, f)

    def standin(self, *args):
        proc = subprocess.Popen(["/usr/bin/python3", STANDIN, "hci1", *args], env=self.bus.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close(), proc.stderr.close()))
        first = proc.stdout.readline()
        if not first:
            self.fail("the stand-in did not start: " + proc.stderr.read())
        self.assertEqual(json.loads(first), {"ready": True})
        return proc

    def advertise(self, *args):
        return subprocess.run([TOOL(), "advertise", self.scenario, "--adapter", "hci1", *args], env=self.bus.env,
                              capture_output=True, text=True, timeout=60)

    def events(self, proc):
        proc.terminate()
        out, _ = proc.communicate(timeout=30)
        return json_lines(out)

    def test_values_change_every_interval(self):
        standin = self.standin()
        done = self.advertise("--device", "roof")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("advertised 5 readings", done.stderr)
        events = self.events(standin)
        registered = events[0]
        self.assertEqual(registered["event"], "registered")
        self.assertEqual(registered["properties"]["Type"], "broadcast")
        self.assertEqual(registered["properties"]["MinInterval"], 1000)
        data = [registered["properties"]["ManufacturerData"]["737"]]
        data += [e["ManufacturerData"]["737"] for e in events if e["event"] == "changed"]
        self.assertEqual(events[-1]["event"], "unregistered")
        self.assertEqual(len(data), 5)
        lines = "".join("e102" + d + "\n" for d in data)
        status = subprocess.run([TOOL(), "decode", "--json", "--key", KEY], input=lines, capture_output=True,
                                text=True)
        self.assertEqual(status.returncode, 0, status.stderr)
        readings = json_lines(status.stdout)
        for k, r in enumerate(readings):
            self.assertEqual((r["state_name"], r["pv_power_w"]), ("float", 120))
            self.assertAlmostEqual(r["battery_voltage_v"], 13.0 + 0.2 * k, delta=0.006)
            self.assertEqual(r["nonce"], (readings[0]["nonce"] + k) % 65536)

    def test_a_refusal_ends_the_run(self):
        self.standin("refuse")
        done = self.advertise()
        self.assertEqual(done.returncode, 2)
        self.assertIn("bluetoothd did not take the advertisement on hci1: org.bluez.Error.NotPermitted", done.stderr)

    def test_a_release_ends_the_run(self):
        self.standin("release-after", "2")
        done = self.advertise("--device", "C0:FF:EE:00:00:01", "--duration", "0")
        self.assertEqual(done.returncode, 2)
        self.assertIn("bluetoothd released the advertisement", done.stderr)

    def test_no_bluetoothd(self):
        done = self.advertise()
        self.assertEqual(done.returncode, 2)
        self.assertIn("bluetoothd did not take the advertisement on hci1", done.stderr)


def TOOL():
    import cli_support
    return cli_support.TOOL


if __name__ == "__main__":
    try:
        import dbus  # noqa: F401
        import gi  # noqa: F401
    except ImportError:
        print("python3-dbus or python3-gi missing", file=sys.stderr)
        sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else 77)
    main(__doc__)
