#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The publishing policy through the tool: what --changes, --heartbeat and
--min-interval let through from a stream of repeats.

Usage: test_policy.py TOOL [TestClass ...]
The timed sequences are in test_publish_policy.cpp; here text input has no
receive times, so the host clock decides, and every interval is far longer
than the run.
"""
import os
import sys
import unittest

from cli_support import DEV1, DEV2, KEY, SOLAR, BATMON, json_lines, main, run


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
