#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time passes when nothing arrives: a burst, then silence on a pipe that
stays open. The Prometheus file gets the burst's tail, --stale drops a quiet
device, a heartbeat or a rate-held change due during the silence goes out,
also to a real broker.

Usage: test_timers.py TOOL [TestClass ...]
Every wait is for a condition while the input is still open (the old tool
did these things only when the next line came, or never); nothing is timed
from above, a busy machine only makes it later.
"""
import json
import os
import subprocess
import tempfile
import time
import unittest

import broker
import cli_support
from cli_support import BATMON, DEV1, DEV2, FLOATING, KEY, SOLAR


class Piped:
    """The tool with standard input on a pipe the test keeps open and
    standard output to a file, so output can be read while it runs."""

    def __init__(self, test, args):
        self.out_path = os.path.join(test.dir.name, "stdout")
        self.err_path = os.path.join(test.dir.name, "stderr")
        env = {k: v for k, v in os.environ.items() if not k.startswith("OSTRELBLE_")}
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([cli_support.TOOL] + args, stdin=subprocess.PIPE, stdout=out, stderr=err,
                                         env=env)
        test.addCleanup(self.stop)

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def lines(self):
        with open(self.out_path) as f:
            return [json.loads(line) for line in f.read().splitlines()]

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=broker.TIMEOUT * 2)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=broker.TIMEOUT)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Quiet(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.keys = cli_support.owner_only(os.path.join(self.dir.name, "keys"), f"{DEV1} {KEY}\n{DEV2} {KEY}\n")

    def promtool(self, path):
        broker.require("/usr/bin/promtool")
        with open(path, "rb") as f:
            proc = subprocess.run(["/usr/bin/promtool", "check", "metrics"], stdin=f, capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode() + proc.stderr.decode())

    def test_the_prometheus_file_gets_a_bursts_tail_and_loses_a_stale_device(self):
        path = os.path.join(self.dir.name, "ostrelble.prom")
        tool = Piped(self, ["decode", "--keys", self.keys, "--prometheus", path, "--stale", "3"])
        # Two readings 0.2 s apart: the second comes within the file's one-second pause.
        tool.send(f"{DEV1} {SOLAR}\n")
        broker.wait_until(lambda: DEV1 in read(path), "the first device in the file")
        time.sleep(0.2)  # the burst's shape, not a wait for the tool
        tool.send(f"{DEV2} {BATMON}\n")
        broker.wait_until(lambda: DEV2 in read(path), "the burst's second device while the input is quiet")
        self.promtool(path)
        # Still quiet: both go once older than --stale, and the file stays valid.
        broker.wait_until(lambda: os.path.exists(path) and DEV1 not in read(path) and DEV2 not in read(path),
                          "the quiet devices to leave the file")
        self.promtool(path)
        self.assertEqual(tool.close(), 0, tool.stderr())

    def test_held_readings_due_during_silence_go_out(self):
        # (flags, second line, what holds it back): a repeat under --heartbeat,
        # a change under --min-interval; each is due 2 s after the first.
        cases = [
            (["--heartbeat", "2"], SOLAR, "heartbeat"),
            (["--min-interval", "2"], FLOATING, "min-interval"),
            (["--changes", "--min-interval", "2"], FLOATING, "changes and min-interval"),
        ]
        for flags, second, what in cases:
            with self.subTest(what):
                tool = Piped(self, ["decode", "--key", KEY, "--json"] + flags)
                first_sent = time.monotonic()
                tool.send(f"{DEV1} {SOLAR}\n")
                broker.wait_until(lambda: len(tool.lines()) == 1, "the first reading")
                tool.send(f"{DEV1} {second}\n")
                broker.wait_until(lambda: len(tool.lines()) == 2, f"the held reading ({what}) while quiet")
                self.assertGreaterEqual(time.monotonic() - first_sent, 2 - 0.05, "not before it was due")
                lines = tool.lines()
                self.assertEqual([r["line"] for r in lines], [1, 2])
                self.assertEqual(lines[1]["address"], DEV1)
                self.assertEqual(tool.close(), 0, tool.stderr())
                self.assertNotIn("held back", tool.stderr(), "a released reading is not held back")
                self.assertEqual(len(tool.lines()), 2)

    def test_a_newer_reading_replaces_a_held_one(self):
        # Three changes inside the interval: only the latest goes out when due,
        # and the one it replaced counts as held back.
        tool = Piped(self, ["decode", "--key", KEY, "--json", "--min-interval", "2"])
        tool.send(f"{DEV1} {SOLAR}\n")
        broker.wait_until(lambda: len(tool.lines()) == 1, "the first reading")
        tool.send(f"{DEV1} {FLOATING}\n{DEV1} {SOLAR}\n")
        broker.wait_until(lambda: len(tool.lines()) == 2, "the latest held reading")
        self.assertEqual(tool.close(), 0, tool.stderr())
        self.assertEqual([r["line"] for r in tool.lines()], [1, 3])
        self.assertIn("policy: 1 of 3 readings held back (0 unchanged, 1 over the rate)", tool.stderr())


class QuietMqtt(unittest.TestCase):
    def setUp(self):
        broker.require(broker.MOSQUITTO, modules=("paho.mqtt.client",))
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_a_heartbeat_due_during_silence_reaches_the_broker(self):
        b = broker.Broker(self.dir.name)
        b.start()
        self.addCleanup(b.__exit__)
        topic = f"ostrelble/{DEV1}/state"
        with broker.Subscriber(b.port, topics=(topic,)) as sub:
            tool = Piped(self, ["decode", "--key", KEY, "--mqtt", f"mqtt://127.0.0.1:{b.port}", "--no-discovery",
                                "--heartbeat", "2"])
            first_sent = time.monotonic()
            tool.send(f"{DEV1} {SOLAR}\n{DEV1} {SOLAR}\n")
            sub.wait_for(lambda m: len(m) == 1, "the first state")
            sub.wait_for(lambda m: len(m) == 2, "the heartbeat while the input is quiet")
            self.assertGreaterEqual(time.monotonic() - first_sent, 2 - 0.05)
            states = [json.loads(p) for _, p, _ in sub.snapshot()]
            self.assertEqual([s["battery_voltage_v"] for s in states], [13.24, 13.24])
            self.assertEqual(tool.close(), 0, tool.stderr())


if __name__ == "__main__":
    cli_support.main(__doc__)
