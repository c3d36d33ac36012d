#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rig's tests of the scan's adapters, --passive and --watchdog against
bluetoothd 5.66 and btvirt's controllers: scenarios adapters, passive and
watchdog. Usage: test_scan_features.py [--keep DIR] [TestClass ...]"""
import json
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rig  # noqa: E402
from test_scan import KEY, REFERENCE, SOLAR, BATMON, reencrypted  # noqa: E402

STREAM = [("solar", 0x3001, SOLAR), ("batmon", 0x3002, BATMON), ("solar", 0x3003, SOLAR)]


def write_stream(folder):
    rig.write_advertisements(folder / "ads", {f"{i:02d}": reencrypted(name, nonce)
                                              for i, (name, nonce, _) in enumerate(STREAM)})
    for i, (_, nonce, _) in enumerate(STREAM):
        (folder / "ads" / f"{i:02d}.nonce").write_text(f"{nonce}\n")
    (folder / "key").write_text(REFERENCE["key"] + "\n")


class Adapters(rig.RigTest):
    scenarios = ["adapters"]

    @classmethod
    def prepare(cls, data):
        write_stream(data / "adapters")

    def test_all_takes_the_controllers_that_appear_and_each_reading_names_its_adapter(self):
        r = self.result("adapters")
        address = r.text("advertiser").strip()
        readings = r.json_lines("all.out")
        heard = {}
        for x in readings:
            heard.setdefault(x["adapter"], []).append(x["nonce"])
            self.assertEqual(x["address"], address)
        # Each advertisement once per scanning adapter (a controller may
        # report one twice); the advertiser does not hear itself.
        wanted = [n for _, n, _ in STREAM]
        self.check(sorted(heard) == ["hci0", "hci1"], f"adapters heard: {sorted(heard)}", r)
        for adapter, nonces in heard.items():
            self.assertEqual(list(dict.fromkeys(nonces)), wanted, adapter)
        err = r.text("all.err")
        self.assertIn("ostrelble: scanning on every adapter (none yet: waiting for one); stop with Ctrl-C", err)

    def test_changes_passes_one_of_the_twins(self):
        r = self.result("adapters")
        nonces = [x["nonce"] for x in r.json_lines("changes.out")]
        self.check(nonces == [n for _, n, _ in STREAM], f"--changes gave {nonces}", r)
        self.assertIn("held back", r.text("changes.err"))


class Passive(rig.RigTest):
    scenarios = ["passive"]

    @classmethod
    def prepare(cls, data):
        write_stream(data / "passive")

    def test_bluetoothd_without_experimental_offers_no_monitor_and_the_scan_says_so(self):
        r = self.result("passive")
        # bluetoothd 5.66 as Debian starts it: no AdvertisementMonitorManager1.
        self.check("org.bluez.Adapter1" in r.text("introspect.plain"), "no adapter introspected", r)
        self.assertNotIn("org.bluez.AdvertisementMonitorManager1", r.text("introspect.plain"))
        self.assertIn("org.bluez.AdvertisementMonitorManager1", r.text("introspect.experimental"))
        self.assertEqual(r.text("refused.status").strip(), "2")
        self.assertEqual(r.text("refused.out"), "")
        self.assertEqual(r.lines("refused.err"), [
            "ostrelble: adapter hci0 offers no passive scanning (no org.bluez.AdvertisementMonitorManager1 on the "
            "bus): start bluetoothd with --experimental, or scan without --passive"])

    def test_with_experimental_the_monitor_brings_the_readings_without_scan_requests(self):
        r = self.result("passive")
        address = r.text("advertiser").strip()
        readings = r.json_lines("passive.out")
        nonces = list(dict.fromkeys(x["nonce"] for x in readings))
        self.check(nonces == [n for _, n, _ in STREAM], f"nonces {nonces}", r)
        for x in readings:
            self.assertEqual((x["address"], x["adapter"]), (address, "hci0"))
        self.assertEqual(r.text("passive.status").strip(), "0")
        # What the kernel told the controller, as btmon decodes it: passive
        # scanning only, never an active scan (which sends scan requests).
        trace = r.text("btmon.out")
        self.check("LE Set Scan Parameters" in trace, "btmon saw no scan parameters", r)
        types = re.findall(r"LE Set Scan Parameters.*?\n\s+Type: (\w+)", trace, re.S)
        self.check(types and set(types) == {"Passive"}, f"scan types {types}", r)


class Watchdog(rig.RigTest):
    scenarios = ["watchdog"]
    PERIOD = 5
    MEASURE = 10

    @classmethod
    def prepare(cls, data):
        folder = data / "watchdog"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "key").write_text(REFERENCE["key"] + "\n")
        (folder / "period").write_text(f"{cls.PERIOD}\n")
        (folder / "measure").write_text(f"{cls.MEASURE}\n")
        foreign = bytes([0xFF, 0xFF]) + bytes(range(8))  # company 0xFFFF: the Core's test identifier
        (folder / "foreign.hex").write_text((bytes([len(foreign) + 1, 0xFF]) + foreign).hex() + "\n")
        ours = reencrypted("solar", 0x3101)
        (folder / "ours.hex").write_text((bytes([len(ours) + 1, 0xFF]) + ours).hex() + "\n")

    def test_a_stalled_controller_is_restarted_then_power_cycled_and_heard_again(self):
        r = self.result("watchdog")
        err = r.lines("scan.err")
        steps = [line for line in err if line.startswith("ostrelble: watchdog: adapter hci0")]
        self.check(steps[:2] == [
            f"ostrelble: watchdog: adapter hci0 heard nothing for {self.PERIOD} s; starting discovery again",
            f"ostrelble: watchdog: adapter hci0 heard nothing for another {self.PERIOD} s; switching it off and on"],
            f"steps: {steps}", r)
        self.assertIn("ostrelble: adapter hci0 hears advertisements again", err)
        self.assertEqual([x["nonce"] for x in r.json_lines("scan.out")][:1], [0x3101])
        self.assertEqual(r.text("scan.status").strip(), "0")
        summary = [line for line in err if re.match(r"ostrelble: watchdog: \d+ discovery restarts", line)]
        self.assertEqual(summary, ["ostrelble: watchdog: 1 discovery restarts, 1 power cycles"])

    def test_measured_gaps_of_a_steady_advertiser(self):
        # What the default --watchdog rests on: bluetoothd reports every
        # advertisement (DuplicateData); the longest gap between reports
        # of one steady advertiser, printed for the record.
        r = self.result("watchdog")
        times = [float(m) for m in re.findall(r"^signal time=([0-9.]+) .*path=/org/bluez/hci0/dev_",
                                              r.text("monitor.out"), re.M)]
        self.check(len(times) >= 3, f"{len(times)} reports in {self.MEASURE} s", r)
        gaps = [b - a for a, b in zip(times, times[1:])]
        print(f"\nrig: {len(times)} reports in {self.MEASURE} s, longest gap {max(gaps):.2f} s", file=sys.stderr)
        self.assertLess(max(gaps), self.PERIOD)


if __name__ == "__main__":
    rig.main()
