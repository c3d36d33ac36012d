#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rig's resume tests: one scan through bluetoothd restarted, the adapter
powered off and on behind the tool's back (btmgmt), and the controller
removed and back (the emulator killed and started again).
Usage: test_resume.py [--keep DIR] [TestClass ...]"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import rig  # noqa: E402

NONCES = [4097, 4098, 4099, 4100]  # one reading before and one after each event


class Resume(rig.RigTest):
    scenarios = ["resume"]

    @classmethod
    def prepare(cls, data):
        rig.write_advertisements(data / "resume/ads", {str(n): rig.reencrypted("solar", n) for n in NONCES})
        rig.write_keys(data / "resume/keys.in", [("@ADDR1@", rig.KEY_HEX, "porch")])

    def test_the_scan_resumes_after_each_event_without_a_restart(self):
        r = self.result("resume")
        nonces = {x["nonce"] for x in r.json_lines("scan.out")}
        self.check(set(NONCES) <= nonces, f"readings with nonces {sorted(nonces)}", r)
        self.check(r.text("scan.status").strip() == "0", "the scan did not end cleanly", r)
        for x in r.json_lines("scan.out"):
            self.assertEqual(x["battery_voltage_v"], 13.24)

    def test_each_event_is_said_once(self):
        r = self.result("resume")
        err = r.lines("scan.err")
        for line, times in [("bluetoothd left the system bus; waiting for it to come back", 1),
                            ("bluetoothd is back on the system bus", 1),
                            ("adapter hci0 was powered off; waiting for it to be powered on", 1),
                            ("adapter hci0 went away; waiting for it to come back", 1),
                            ("adapter hci0 is back", 1),
                            ("discovery resumed on adapter hci0", 3)]:
            self.check(sum(1 for x in err if x == "ostrelble: " + line) == times, f"'{line}' not said {times}x", r)
        self.check(not [x for x in err if "warning" in x or "cannot" in x], "unexpected messages", r)


if __name__ == "__main__":
    rig.main()
