#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Receivers' JSON reports of undecoded advertisements: as lines of
standard input and of files (decode), and from a broker (--mqtt-in).

Usage: test_receivers.py TOOL [TestClass ...]
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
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
         json.dumps({"mac": DEV2, "rssi": -60, "manufacturerdata": HEX, "name": "Roof charger", "txpower": 4,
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

    def test_after_bluetoothctl_lines(self):
        """A stream that looked like bluetoothctl's (its prompt's colour codes)
        still takes reports: they are no status lines of it."""
        lines = ["\x1b[0;94m[bluetooth]\x1b[0m# scan on", "Discovery started", receivers.report(DEV1, SOLAR, -66)]
        rc, out, err = run(["decode", "--key", KEY, "--json"], stdin="\n".join(lines) + "\n")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([(r["address"], r["rssi_dbm"]) for r in json_lines(out)], [(DEV1, -66)])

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


class MergeRule(unittest.TestCase):
    """--merge's best receiver: the highest mean RSSI, with hysteresis, and
    one reading per advertisement whatever the order of the copies."""

    # (receiver, rssi, nonce); a reading for each first copy.
    LINES = [("a", -60, 1), ("b", -63, 1), ("b", -55, 2), ("b", -40, 3), ("a", -61, 3), ("a", -90, 4)]

    def decode(self, *args):
        lines = [receivers.report(DEV1, receivers.solar(n), rssi, receiver=who) for who, rssi, n in self.LINES]
        rc, out, err = run(["decode", "--key", KEY, "--json", "--merge", "30"] + list(args),
                           stdin="\n".join(lines) + "\n")
        self.assertEqual(rc, 0, err)
        return [(r["nonce"], r["receiver"], r["rssi_dbm"]) for r in json_lines(out)], err

    def test_hysteresis_keeps_the_best_until_another_is_clearly_better(self):
        got, err = self.decode()
        # b's mean after nonce 2 is -59, a's -60: within 6 dB, a stays. After
        # nonce 3 it is -52.7 (rounded -53) against -60: b takes over, and a
        # weak copy later does not take it back.
        self.assertEqual(got, [(1, "a", -60), (2, "a", -60), (3, "b", -53), (4, "b", -53)])
        self.assertIn("merge: 2 copies of an advertisement within 30 s merged", err)
        got, _ = self.decode("--merge-hysteresis", "0")
        self.assertEqual(got[1], (2, "b", -59), "without hysteresis the slightly stronger one wins at once")

    def test_copies_in_any_order_give_one_reading_each(self):
        import random

        rng = random.Random(29)
        copies = [(who, rssi, n) for n in range(1, 31) for who, rssi in (("a", -60), ("b", -70), ("c", -80))]
        rng.shuffle(copies)
        lines = [receivers.report(DEV1, receivers.solar(n), rssi, receiver=who) for who, rssi, n in copies]
        rc, out, err = run(["decode", "--key", KEY, "--json", "--merge", "30"], stdin="\n".join(lines) + "\n")
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(r["nonce"] for r in json_lines(out)), list(range(1, 31)))
        self.assertIn("merge: 60 copies", err)
        # The same bytes under another address are another device's advertisement.
        lines.append(receivers.report(DEV2, receivers.solar(1), -60, receiver="a"))
        rc, out, _ = run(["decode", "--key", KEY, "--json", "--merge", "30"], stdin="\n".join(lines) + "\n")
        self.assertEqual(len(json_lines(out)), 31)


def counts(test, err):
    """--mqtt-in's summary; its parts add up to what it received."""
    m = re.search(r"mqtt-in: (\d+) received: (\d+) decoded, (\d+) merged \(--merge\), (\d+) skipped, (\d+) failed, "
                  r"(\d+) dropped", err)
    test.assertIsNotNone(m, err)
    received, decoded, merged, skipped, failed, dropped = map(int, m.groups())
    test.assertEqual(decoded + merged + skipped + failed + dropped, received, err)
    return received, decoded, merged, skipped, failed, dropped


class BrokerTest(unittest.TestCase):
    def setUp(self):
        import broker

        self.broker_mod = broker
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.b = broker.Broker(self.dir.name)
        self.b.start()
        self.addCleanup(self.b.__exit__)
        self.url = f"mqtt://127.0.0.1:{self.b.port}"

    def central(self, *args, stdout=subprocess.PIPE):
        """The central decoder, reading the broker; standard error collected."""
        argv = [cli_support.TOOL, "decode", "--key", KEY, "--json", "--mqtt-in", self.url] + list(args)
        tool = self.broker_mod.Tool(argv) if stdout is subprocess.PIPE else None
        self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
        return tool

    def ready(self, tool, pub, topic, address="AA:BB:CC:00:00:09"):
        """Waits until the tool's subscription is active: it decodes a retained report sent before it."""
        before = tool.stdout_lines()
        pub.send(topic, receivers.report(address, receivers.solar(0x999), -99), retain=True).wait_for_publish(30)
        self.broker_mod.wait_until(lambda: tool.stdout_lines() > before, "the tool to subscribe")
        pub.send(topic, b"", retain=True).wait_for_publish(30)  # no retained report left for the next


class MqttIn(BrokerTest):
    """--mqtt-in against mosquitto: receivers, topic filters, hostile payloads, counts."""

    def test_receivers_filters_and_counts(self):
        tool = self.central("--mqtt-in-topic", "site/+/BTtoMQTT/#", "--mqtt-in-topic", "farm/barn/raw/+")
        with receivers.Publisher(self.b.port) as pub:
            self.ready(tool, pub, "site/warmup/BTtoMQTT/AABBCC000009")
            good = [(receivers.topic("site", name, DEV1), receivers.report(DEV1, receivers.solar(n), rssi))
                    for n, (name, rssi) in enumerate([("van-pi", -60), ("esp-bow", -75), ("esp-stern", -82)])]
            good.append(("farm/barn/raw/AABBCC000002", receivers.report(DEV2, receivers.solar(7), -55)))
            hostile = [("site/esp-bow/BTtoMQTT/undecoded", h) for _, h in receivers.HOSTILE]
            hostile.append(("site/esp-bow/BTtoMQTT/undecoded", "x" * 100000))
            hostile.append(("site/esp-bow/BTtoMQTT/undecoded", '{"a":"' + "x" * 100000 + '"}'))
            unsubscribed = [("elsewhere/BTtoMQTT/AABBCC000001", receivers.report(DEV1, SOLAR, -10))]
            # The last one out says everything before it was taken (one publisher keeps its order).
            last = [("farm/barn/raw/AABBCC000002", receivers.report(DEV2, receivers.solar(8), -56))]
            pub.send_all(good + hostile + unsubscribed + last)
            self.broker_mod.wait_until(lambda: tool.stdout_lines() >= 2 + len(good), "the good reports")
            tool.proc.send_signal(signal.SIGINT)
            self.assertEqual(tool.close(), 0, tool.stderr())
        records = json_lines(tool.out.decode())[1:]
        self.assertEqual([(r["address"], r["rssi_dbm"], r["nonce"]) for r in records],
                         [(DEV1, -60, 0), (DEV1, -75, 1), (DEV1, -82, 2), (DEV2, -55, 7), (DEV2, -56, 8)])
        self.assertEqual([r["receiver"] for r in records], ["van-pi", "esp-bow", "esp-stern", "farm/barn/raw",
                                                            "farm/barn/raw"])
        self.assertEqual(records[0]["file"], "site/van-pi/BTtoMQTT/AABBCC000001")
        err = tool.stderr()
        received, decoded, merged, skipped, failed, dropped = counts(self, err)
        # The warm-up report and its empty retained message that takes it back, then the rest.
        self.assertEqual((received, decoded, merged, failed, dropped),
                         (3 + len(good) + len(hostile), 2 + len(good), 0, 0, 0))
        self.assertIn("1 empty messages", err)
        self.assertEqual(err.count("invalid JSON (said once"), 1, err)
        self.assertIn("1 invalid JSON", err)
        self.assertIn("2 JSON over 16384 bytes", err)  # a payload is bounded before it is looked at
        self.assertEqual(err.count("JSON over 16384 bytes (said once"), 1, err)

    def test_tls_and_a_password_file(self):
        """The sink's ways to a broker: mqtts:// with a CA, a user and a password
        file; a wrong password is waited out (retried), not fatal."""
        import broker

        password = "Receivers-Passw0rd"
        certs = broker.Certificates(self.dir.name)
        tls_dir = os.path.join(self.dir.name, "tls")
        os.mkdir(tls_dir)
        b = broker.Broker(tls_dir, users={"central": password, "relay": password}, tls=certs)
        b.start()
        self.addCleanup(b.__exit__)
        pw = os.path.join(self.dir.name, "mqtt-in-password")
        with open(pw, "w") as f:
            f.write("not-the-password\n")
        os.chmod(pw, 0o600)
        tool = broker.Tool([cli_support.TOOL, "decode", "--key", KEY, "--json", "--mqtt-in",
                            f"mqtts://central@127.0.0.1:{b.port}", "--mqtt-in-cafile", certs.ca,
                            "--mqtt-in-password-file", pw])
        self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
        tool.wait_stderr("refused the connection")
        self.assertIsNone(tool.proc.poll(), "a refusal is retried")
        b.set_password("central", "not-the-password")  # the broker now takes what the tool has
        with receivers.Publisher(b.port, tls_ca=certs.ca, user="relay", password=password) as pub:
            self.ready(tool, pub, receivers.topic("site", "tls-pi", DEV1))
        tool.proc.send_signal(signal.SIGINT)
        self.assertEqual(tool.close(), 0, tool.stderr())
        err = tool.stderr()
        self.assertIn("connected to 127.0.0.1", err)
        self.assertNotIn(password, err + tool.out.decode())
        self.assertNotIn("not-the-password", err + tool.out.decode())

    def test_broker_restart_and_a_slow_pipeline(self):
        """The broker goes away and comes back: reconnected, subscribed again.
        Output that stalls: the bounded queue drops the oldest, counted."""
        r, w = os.pipe()
        argv = [cli_support.TOOL, "decode", "--key", KEY, "--json", "--mqtt-in", self.url, "--mqtt-in-queue", "20"]
        env = {k: v for k, v in os.environ.items() if not k.startswith("OSTRELBLE_")}
        proc = subprocess.Popen(argv, stdout=w, stderr=subprocess.PIPE, env=env)
        os.close(w)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        err_lines = []
        threading.Thread(target=lambda: err_lines.extend(l.decode() for l in proc.stderr), daemon=True).start()
        out = bytearray()
        reading = threading.Event()
        reading.set()

        def reader():
            while True:
                reading.wait()
                chunk = os.read(r, 65536)
                if not chunk:
                    return
                out.extend(chunk)

        t = threading.Thread(target=reader, daemon=True)
        t.start()
        n = 3000
        with receivers.Publisher(self.b.port) as pub:
            # Subscribed once a retained report comes through; then nothing
            # reads the output until the queue has overflowed.
            warmup = receivers.topic("site", "warmup", DEV3)
            pub.send(warmup, receivers.report(DEV3, SOLAR, -99), retain=True).wait_for_publish(30)
            self.broker_mod.wait_until(lambda: b'"rssi_dbm":-99' in bytes(out), "the tool to subscribe")
            reading.clear()
            pub.send(warmup, b"", retain=True).wait_for_publish(30)
            pub.send_all([(receivers.topic("site", "esp-flood", DEV1), receivers.report(DEV1, receivers.solar(i), -70))
                          for i in range(n)])
            self.broker_mod.wait_until(lambda: any("queue of 20 reports is full" in l for l in err_lines),
                                       "the full queue")
        reading.set()
        # The broker restarts on its port; the tool reconnects and subscribes again.
        self.b.stop()
        self.broker_mod.wait_until(lambda: any("lost" in l for l in err_lines), "the lost connection")
        self.b.start()
        self.broker_mod.wait_until(lambda: any("again" in l for l in err_lines), "the reconnect")
        with receivers.Publisher(self.b.port) as pub:
            before = out.count(b"\n")
            self.broker_mod.wait_until(lambda: (pub.send(receivers.topic("site", "esp-bow", DEV2),
                                                         receivers.report(DEV2, receivers.solar(9999), -61)),
                                                time.sleep(0.3), b'"rssi_dbm":-61' in bytes(out))[2],
                                       "a report after the restart")
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=60), 0, "".join(err_lines))
        t.join(30)
        err = "".join(err_lines)
        received, decoded, merged, skipped, failed, dropped = counts(self, err)
        self.assertGreater(dropped, 0, err)
        self.assertEqual(bytes(out).count(b"\n"), decoded)
        self.assertGreaterEqual(received, n + 1)
        self.assertEqual(err.count("queue of 20 reports is full"), 1, err)


class MergeOverMqtt(BrokerTest):
    """The central decoder: three receivers on the broker (copies, reordering,
    one that floods, hostile payloads), merged into one state per device on
    the same broker with Home Assistant discovery, and a SIGHUP that adds a
    device and removes one."""

    RECEIVERS = [("van-pi", -55), ("esp-bow", -70), ("esp-stern", -85)]

    def test_three_receivers_one_state_and_a_key_reload(self):
        import broker

        keys = os.path.join(self.dir.name, "keys")

        def write_keys(text):
            with open(keys + ".new", "w") as f:
                f.write(text)
            os.chmod(keys + ".new", 0o600)
            os.replace(keys + ".new", keys)

        write_keys(f"{DEV1} {KEY}\n")
        argv = [cli_support.TOOL, "decode", "--keys", keys, "--json", "--merge", "30", "--mqtt-in", self.url,
                "--mqtt-in-topic", "site/+/BTtoMQTT/#", "--mqtt", self.url, "--gateway-id", "central"]
        tool = broker.Tool(argv)
        self.addCleanup(lambda: tool.proc.poll() is None and tool.kill())
        n = 20
        with broker.Subscriber(self.b.port, topics=("ostrelble/#", "homeassistant/#")) as sub, \
                receivers.Publisher(self.b.port) as pub:
            self.ready(tool, pub, receivers.topic("site", "warmup", DEV1).replace("AABBCC000001", "warmup"), DEV1)
            sent = []
            for i in range(n):
                for who, rssi in self.RECEIVERS:
                    nonce = (n - i) if who == "esp-bow" else (i + 1)  # esp-bow reports in reverse order
                    sent.append((receivers.topic("site", who, DEV1), receivers.report(DEV1, receivers.solar(nonce), rssi)))
            flood = [(receivers.topic("site", "esp-stern", DEV1), receivers.report(DEV1, receivers.solar(1), -85))] * 500
            hostile = [(receivers.topic("site", "esp-bow", DEV1), h) for _, h in receivers.HOSTILE]
            no_key_yet = [(receivers.topic("site", "van-pi", DEV2), receivers.report(DEV2, receivers.solar(500), -50))]
            # The last one out says everything before it was taken (one publisher keeps its order).
            last = [(receivers.topic("site", "van-pi", DEV1), receivers.report(DEV1, receivers.solar(n + 1), -55))]
            pub.send_all(sent + flood + hostile + no_key_yet + last)
            broker.wait_until(lambda: tool.stdout_lines() >= 2 + n, "a reading per advertisement")

            # SIGHUP: DEV2 comes, DEV1 goes.
            write_keys(f"{DEV2} {KEY} House bank\n")
            tool.proc.send_signal(signal.SIGHUP)
            tool.wait_stderr("SIGHUP: keys read again: 1 devices with a key of their own, 1 new, 1 removed")
            # Two receivers' copies, then a last advertisement: once it is out,
            # everything before it was taken (one publisher's messages keep their order).
            pub.send_all([(receivers.topic("site", who, DEV2), receivers.report(DEV2, receivers.solar(600), rssi))
                          for who, rssi in self.RECEIVERS[:2]] +
                         [(receivers.topic("site", "van-pi", DEV2), receivers.report(DEV2, receivers.solar(601), -55))])
            broker.wait_until(lambda: tool.stdout_lines() >= 4 + n, "the new device's readings")
            node1 = DEV1.replace(":", "").lower()
            msgs = sub.wait_for(lambda m: any(t.startswith(f"homeassistant/sensor/ostrelble_{node1}/") and p == ""
                                              for t, p, _ in m), "the removed device's configs cleared")
            tool.proc.send_signal(signal.SIGINT)
            self.assertEqual(tool.close(), 0, tool.stderr())
            msgs = sub.snapshot()
        records = json_lines(tool.out.decode())
        dev1 = [r for r in records[1:] if r["address"] == DEV1]
        self.assertEqual(sorted(r["nonce"] for r in dev1), list(range(1, n + 2)), "one reading per advertisement")
        self.assertEqual({r["receiver"] for r in dev1[3:]}, {"van-pi"}, "the strongest, once it has been heard")
        dev2 = [r for r in records if r["address"] == DEV2]
        self.assertEqual([(r["nonce"], r["name"]) for r in dev2], [(600, "House bank"), (601, "House bank")])

        err = tool.stderr()
        received, decoded, merged, skipped, failed, dropped = counts(self, err)
        self.assertEqual((decoded, failed, dropped), (n + 4, 0, 0))
        self.assertEqual(merged, (n * 3 - n) + len(flood) + 1, err)  # the copies, the flood, DEV2's second
        self.assertEqual(received, 2 + len(sent) + len(flood) + len(hostile) + len(no_key_yet) + len(last) + 3)
        self.assertIn(f"merge: {merged} copies", err)

        # Home Assistant: an RSSI entity per receiver, each receiver's RSSI on its own topic.
        state = [json.loads(p) for t, p, _ in msgs if t == f"ostrelble/{DEV1}/state"]
        self.assertEqual(len(state), n + 2)
        for who, rssi in self.RECEIVERS:
            self.assertIn(f"homeassistant/sensor/ostrelble_{node1}/rssi_dbm_{who}/config", {t for t, _, _ in msgs})
            self.assertIn((f"ostrelble/{DEV1}/rssi/{who}", str(rssi), False), msgs)
        kept = {t for t, _, _ in broker.retained(self.b.port) if t.endswith("/config")}
        self.assertFalse([t for t in kept if f"ostrelble_{node1}/" in t], "no ghost entities of the removed device")
        node2 = DEV2.replace(":", "").lower()
        # A receiver's entity comes with the first reading after it was heard
        # (esp-bow's copy of 600 came after that reading, before 601's).
        self.assertIn(f"homeassistant/sensor/ostrelble_{node2}/rssi_dbm_van-pi/config", kept)
        self.assertIn(f"homeassistant/sensor/ostrelble_{node2}/rssi_dbm_esp-bow/config", kept)
        self.assertEqual(cli_support.leaks(err + json.dumps(msgs)), [])


if __name__ == "__main__":
    if any(name in ("MqttIn", "MergeOverMqtt") for name in sys.argv[2:]):
        import broker

        broker.require(broker.MOSQUITTO, "mosquitto_passwd", "openssl", modules=("paho.mqtt.client",))
    cli_support.main(__doc__)
