#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The publishing policy through the tool: what --changes, --heartbeat and
--min-interval let through from a stream of repeats.

Usage: test_policy.py TOOL [TestClass ...]
Text input has no receive times, so there the host clock decides and every
interval is far longer than the run; a capture file's times decide in the
timed sequences (and test_publish_policy.cpp has the class's own table).
"""
import os
import tempfile
import unittest

from cli_support import DEV1, DEV2, KEY, SOLAR, BATMON, json_lines, main, run, timed_capture

class Policy(unittest.TestCase):
    # Three repeats of one device's data, another device's, then the first again.
    STREAM = "".join(f"{DEV1} {SOLAR}\n" for _ in range(3)) + f"{DEV2} {BATMON}\n" + f"{DEV1} {SOLAR}\n"

    def decode(self, *flags):
        rc, out, err = run(["decode", "--key", KEY, "--json"] + list(flags), stdin=self.STREAM)
        self.assertEqual(rc, 0, err)
        return [r["line"] for r in json_lines(out)], err

    def test_what_each_option_lets_through(self):
        cases = [
            ([], [1, 2, 3, 4, 5], None),
            (["--changes"], [1, 4], "policy: 3 of 5 readings held back (3 unchanged, 0 over the rate)"),
            (["--heartbeat", "3600"], [1, 4], "3 unchanged"),
            (["--min-interval", "3600"], [1, 4], "(0 unchanged, 3 over the rate)"),
            (["--changes", "--max-devices", "1"], [1, 4, 5],
             "2 of 5 readings held back (2 unchanged, 0 over the rate), 2 devices evicted from a table of 1"),
        ]
        for flags, lines, report in cases:
            with self.subTest(flags=flags):
                got, err = self.decode(*flags)
                self.assertEqual(got, lines)
                if report is None:
                    self.assertNotIn("policy:", err)
                else:
                    self.assertIn(report, err)

    def test_timed_sequences_from_a_capture(self):
        # The receive times of the capture decide, not the host clock.
        steps = [(DEV1, 1, 0), (DEV1, 1, 0.5), (DEV2, 1, 1), (DEV1, 1, 9.9), (DEV1, 1, 10), (DEV1, 2, 11),
                 (DEV1, 2, 12.5), (DEV1, 3, 13.5), (DEV2, 1, 30), (DEV1, 3, 60)]
        cases = [
            (["--changes"], [1, 3, 6, 8]),
            (["--heartbeat", "10"], [1, 3, 5, 6, 8, 9, 10]),
            (["--min-interval", "2"], [1, 3, 4, 7, 9, 10]),
            (["--changes", "--min-interval", "2"], [1, 3, 6, 8]),
            (["--heartbeat", "10", "--min-interval", "3"], [1, 3, 5, 8, 9, 10]),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "timed.btsnoop")
            timed_capture(path, steps)
            for flags, packets in cases:
                with self.subTest(flags=flags):
                    rc, out, err = run(["decode", "--key", KEY, "--file", path, "--json", "--quiet"] + flags)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual([r["packet"] for r in json_lines(out)], packets)

    def test_quiet_keeps_the_report_off(self):
        _, err = self.decode("--changes", "--quiet")
        self.assertEqual(err, "")

    def test_bad_values_are_usage_errors(self):
        for flags in (["--heartbeat", "0"], ["--min-interval", "-1"], ["--max-devices", "0"]):
            with self.subTest(flags=flags):
                rc, _, err = run(["decode", "--key", KEY] + flags + [SOLAR])
                self.assertEqual(rc, 2, err)


if __name__ == "__main__":
    main(__doc__)
