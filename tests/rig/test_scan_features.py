#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rig's tests of the scan's adapters, --passive and --watchdog against
bluetoothd 5.66 and btvirt's controllers: scenarios adapters, passive and
watchdog. Usage: test_scan_features.py [--keep DIR] [TestClass ...]"""
import os
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rig  # noqa: E402
from rig import BATMON, KEY_HEX, SOLAR, reencrypted  # noqa: E402

STREAM = [("solar", 0x3001, SOLAR), ("batmon", 0x3002, BATMON), ("solar", 0x3003, SOLAR)]


def write_stream(folder):
    rig.write_advertisements(folder / "ads", {f"{i:02d}": reencrypted(name, nonce)
                                              for i, (name, nonce, _) in enumerate(STREAM)})
    for i, (_, nonce, _) in enumerate(STREAM):
        (folder / "ads" / f"{i:02d}.nonce").write_text(f"{nonce}\n")
    (folder / "key").write_text(KEY_HEX + "\n")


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


def write_watchdog_data(folder, period, measure):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "key").write_text(KEY_HEX + "\n")
    (folder / "period").write_text(f"{period}\n")
    (folder / "measure").write_text(f"{measure}\n")
    # Company 0xFFFF (the Core's identifier for tests), 8 bytes; the
    # scenario adds a byte that changes. Hex of the whole AD structure.
    foreign = bytes([0xFF, 0xFF]) + bytes(range(8))
    (folder / "foreign.hex").write_text((bytes([len(foreign) + 2, 0xFF]) + foreign).hex())
    ours = reencrypted("solar", 0x3101)
    (folder / "ours.hex").write_text((bytes([len(ours) + 1, 0xFF]) + ours).hex() + "\n")


class Watchdog(rig.RigTest):
    scenarios = ["watchdog"]
    PERIOD = 5

    @classmethod
    def prepare(cls, data):
        write_watchdog_data(data / "watchdog", cls.PERIOD, 0)

    def test_a_stalled_controller_is_restarted_then_power_cycled_and_heard_again(self):
        r = self.result("watchdog")
        err = r.lines("scan.err")
        self.check(r.text("steps-before-fault").strip() == "0", "a step while the advertiser was heard", r)
        steps = [line for line in err if line.startswith("ostrelble: watchdog: adapter hci0")]
        self.check(steps[:2] == [
            f"ostrelble: watchdog: adapter hci0 heard nothing for {self.PERIOD} s; starting discovery again",
            f"ostrelble: watchdog: adapter hci0 heard nothing for another {self.PERIOD} s; switching it off and on"],
            f"steps: {steps}", r)
        self.assertEqual(err.count("ostrelble: adapter hci0 hears advertisements again"), 1)
        self.assertEqual([x["nonce"] for x in r.json_lines("scan.out")][:1], [0x3101])
        self.assertEqual(r.text("scan.status").strip(), "0")
        # After the word that the power cycle did not help, a restart each
        # period until the repaired advertiser is heard: counted, not said.
        summary = [line for line in err if re.match(r"ostrelble: watchdog: \d+ discovery restarts", line)]
        self.check(len(summary) == 1 and re.fullmatch(r"ostrelble: watchdog: \d+ discovery restarts, 1 power cycles",
                                                      summary[0]), f"summary {summary}", r)


class ScanningOff(rig.RigTest):
    """The controller stops scanning while bluetoothd still says Discovering:
    deaf without the watchdog, heard again after one restart with it."""
    scenarios = ["scan-off"]
    PERIOD = 5

    @classmethod
    def prepare(cls, data):
        write_watchdog_data(data / "scan-off", cls.PERIOD, 0)

    def test_without_the_watchdog_the_scan_stays_deaf_while_bluetoothd_says_discovering(self):
        r = self.result("scan-off")
        self.check("boolean true" in r.text("discovering.deaf"), "bluetoothd no longer says Discovering", r)
        before, after = r.text("deaf.before").strip(), r.text("deaf.after").strip()
        self.check(before == after, f"heard {before} then {after} reports: the fault did not silence it", r)

    def test_the_watchdog_starts_discovery_again_and_the_adapter_hears(self):
        r = self.result("scan-off")
        self.check("boolean true" in r.text("discovering.scan"), "bluetoothd no longer says Discovering", r)
        err = r.lines("scan.err")
        steps = [line for line in err if line.startswith("ostrelble: watchdog: ")]
        self.check(steps == [
            f"ostrelble: watchdog: adapter hci0 heard nothing for {self.PERIOD} s; starting discovery again",
            "ostrelble: watchdog: 1 discovery restarts"], f"steps: {steps}", r)
        self.assertIn("ostrelble: adapter hci0 hears advertisements again", err)
        heard_after = err[err.index("ostrelble: adapter hci0 hears advertisements again"):]
        self.assertTrue(any("skipped: other companies" in line for line in heard_after))


class Gaps(rig.RigTest):
    """On demand (OSTRELBLE_RIG_MEASURE=1): how often bluetoothd reports an
    advertiser whose data never changes; what --watchdog's default rests on."""
    scenarios = ["gaps"] if os.environ.get("OSTRELBLE_RIG_MEASURE") == "1" else []
    MEASURE = 60

    @classmethod
    def prepare(cls, data):
        write_watchdog_data(data / "gaps", 0, cls.MEASURE)

    def test_reports_of_an_unchanged_advertisement(self):
        r = self.result("gaps")
        reports = r.text("scan.err").count("skipped: other companies")
        print(f"\nrig: an unchanged advertisement reported {reports} times in {self.MEASURE} s of discovery",
              file=sys.stderr)
        self.check(reports >= 1, "never heard", r)


if __name__ == "__main__":
    rig.main()
