#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""--config FILE: options from an INI/TOML file, the command line winning,
mistakes named; the example gateway.conf against a broker of the test's own.

Usage: test_config.py TOOL [TestClass ...]
"""
import json
import os
import re
import shutil
import tempfile
import time
import unittest

import broker
import cli_support
from cli_support import BATMON, DEV1, DEV2, KEY, SOLAR, json_lines, run

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "cli", "service", "gateway.conf")


class ConfigFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.keys = self.write("keys", f"{DEV1} {KEY} Roof solar\n{DEV2} {KEY}\n", 0o600)

    def write(self, name, text, mode=0o644):
        return cli_support.owner_only(os.path.join(self.dir.name, name), text, mode)

    def test_settings_come_from_the_file_and_the_command_line_wins(self):
        conf = self.write("a.conf", f"# comment\nkeys = {self.keys}\njson = true\nchanges = true\n"
                                    "max-devices = 8\n[scan]\nadapter = hci9\n")
        stream = f"{DEV1} {SOLAR}\n" * 3
        rc, out, err = run(["decode", "--config", conf, "--quiet"], stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual([(r["line"], r["name"]) for r in json_lines(out)], [(1, "Roof solar")])
        # A key file on the command line replaces the file's.
        other = self.write("other-keys", f"{DEV1} {KEY} From the command line\n", 0o600)
        rc, out, err = run(["decode", "--config", conf, "--keys", other, "--quiet"], stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["name"] for r in json_lines(out)], ["From the command line"])
        # Sections name the command they are for: [decode] applies, [scan] does not.
        conf = self.write("b.conf", f"[decode]\nkeys = {self.keys}\njson = true\n")
        rc, out, err = run(["decode", "--config", conf], f"{DEV2} {BATMON}\n")
        self.assertEqual((rc, json_lines(out)[0]["voltage_v"]), (0, 12.8), err)

    def test_mistakes_are_usage_errors_that_name_them(self):
        cases = [
            ("nonsense = 1\n", "'nonsense' is not an option of 'ostrelble decode'"),
            ("changes = maybe\n", "'changes' is a flag: true or false"),
            ("config = other.conf\n", "'config' cannot be set"),
            ("max-devices = 0\n", "max-devices"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                conf = self.write("bad.conf", f"keys = {self.keys}\n" + text)
                rc, out, err = run(["decode", "--config", conf, SOLAR])
                self.assertEqual((rc, out), (2, ""), err)
                self.assertIn(message, err)
        rc, _, err = run(["decode", "--config", os.path.join(self.dir.name, "missing.conf"), SOLAR])
        self.assertEqual(rc, 2)
        self.assertIn("missing.conf", err)

    def test_sections_and_names_are_checked_in_every_section(self):
        cases = [
            ("[decdoe]\njson = true\n", "section [decdoe] is not a command of ostrelble"),
            ("[Decode]\njson = true\n", "section [Decode]"),
            ("[decode.mqtt]\njson = true\n", "section [decode.mqtt]"),
            # Another command's section: not applied, but a typo there is still one.
            ("[scan]\nadaptr = hci0\n", "'adaptr' is not an option of 'ostrelble scan'"),
            # Refused even with nothing in it, which the parser drops.
            ("[nonsense]\n", "line 2: section [nonsense] is not a command of ostrelble"),
            ("[decode]\n[nonsense]\n# only a comment\n", "line 3: section [nonsense]"),
            # A name twice in one section: which one counts would be a guess.
            ("json = true\njson = false\n", "line 3: 'json' is given again (first on line 2)"),
            ("[scan]\nadapter = hci0\n\nadapter = hci1\n", "line 5: 'adapter' is given again in [scan] (first on line 3)"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                conf = self.write("bad.conf", f"keys = {self.keys}\n" + text)
                rc, out, err = run(["decode", "--config", conf, SOLAR])
                self.assertEqual((rc, out), (2, ""), err)
                self.assertIn(message, err)
        # The same name in two sections is no repeat; nor are an array's values.
        conf = self.write("good.conf", f"keys = {self.keys}\njson = true\n[decode]\njson = true\n"
                                       '[scan]\nadapter = hci0\nhttp-host = ["a.example", "b.example"]\n')
        rc, out, err = run(["decode", "--config", conf, f"{DEV1} {SOLAR}"])
        self.assertEqual(rc, 0, err)

    def test_a_fifo_whose_writer_keeps_it_open_is_given_up(self):
        fifo = os.path.join(self.dir.name, "held.conf")
        os.mkfifo(fifo)
        held = os.open(fifo, os.O_RDWR)  # a writer that never closes it
        self.addCleanup(os.close, held)
        os.write(held, b"json = true\n")
        start = time.monotonic()
        rc, out, err = run(["decode", "--key", KEY, "--config", fifo, SOLAR], timeout=60)
        self.assertEqual((rc, out), (2, ""), err)
        self.assertIn(f"cannot read config file {fifo}: its writer kept it open for 10 s without ending it", err)
        self.assertLess(time.monotonic() - start, 40)

    def test_the_file_is_read_as_key_files_are(self):
        big = self.write("big.conf", f"keys = {self.keys}\n" + "# padding\n" * 120000)
        fifo = os.path.join(self.dir.name, "fifo.conf")
        os.mkfifo(fifo)
        cases = [
            ("/dev/zero", "not a regular file or a pipe"),
            (self.dir.name, "a directory"),
            (big, "over 1 MiB"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                rc, out, err = run(["decode", "--key", KEY, "--config", path, SOLAR], timeout=30)
                self.assertEqual((rc, out), (2, ""), err)
                self.assertIn(message, err)
                self.assertIn(path, err)
        # A FIFO nobody writes to is an empty file, not a hang.
        rc, out, err = run(["decode", "--key", KEY, "--config", fifo, SOLAR], timeout=30)
        self.assertEqual(rc, 0, err)
        # Through a pipe, as from a secret manager.
        r, w = os.pipe()
        os.write(w, f"keys = {self.keys}\njson = true\n".encode())
        os.close(w)
        try:
            rc, out, err = run(["decode", "--config", f"/dev/fd/{r}", f"{DEV1} {SOLAR}"], pass_fds=(r,))
        finally:
            os.close(r)
        self.assertEqual(rc, 0, err)
        self.assertEqual(json_lines(out)[0]["battery_voltage_v"], 13.24)

    def test_a_readable_config_with_a_secret_is_warned_about(self):
        cases = [
            (f"key = {KEY}\n", 0o644, True),
            (f"key = {KEY}\n", 0o600, False),
            (f"key = {KEY}\n", 0o660, True),
            (f"keys = {self.keys}\n", 0o644, False),
        ]
        for text, mode, warned in cases:
            with self.subTest(text=text, mode=oct(mode)):
                conf = self.write("s.conf", text, mode)
                rc, _, err = run(["decode", "--config", conf, "--json", f"{DEV1} {SOLAR}"])
                self.assertEqual(rc, 0, err)
                self.assertEqual("chmod 600" in err, warned, err)

    def test_a_key_in_a_config_file_is_never_printed(self):
        conf = self.write("k.conf", f"key = {KEY}\nnonsense = {KEY}\n", 0o600)
        rc, _, err = run(["decode", "--config", conf, SOLAR])  # run() fails on any key text
        self.assertEqual(rc, 2)

    def test_the_example_gateway_conf_publishes_to_a_broker(self):
        broker.require(broker.MOSQUITTO, modules=("paho.mqtt.client",))
        with broker.Broker(self.dir.name) as b, broker.Subscriber(b.port) as sub:
            with open(EXAMPLE) as f:
                text = f.read()
            self.assertRegex(text, r"(?m)^mqtt = mqtt://localhost:1883$")
            conf = self.write("gateway.conf", text.replace("mqtt://localhost:1883", f"mqtt://127.0.0.1:{b.port}"))
            # decode takes every setting scan takes but the adapter, which the example leaves commented.
            rc, out, err = run(["decode", "--config", conf, "--keys", self.keys], f"{DEV1} {SOLAR}\n" * 3)
            self.assertEqual((rc, out), (0, ""), err)
            msgs = sub.wait_for(lambda m: any(p == "offline" for t, p, _ in m if t.startswith("ostrelble/gateway/") and t.endswith("/status")),
                                "the clean offline")
            states = [json.loads(p) for t, p, _ in msgs if t == f"ostrelble/{DEV1}/state"]
            self.assertEqual([s["line"] for s in states], [1], "changes = true holds the repeats back")
            cfg = json.loads(next(p for t, p, _ in msgs if t.endswith("/battery_voltage_v/config")))
            self.assertEqual(cfg["expire_after"], 300)
            self.assertEqual(cfg["device"]["name"], "Roof solar")


if __name__ == "__main__":
    cli_support.main(__doc__)
