#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The gateway's own path: `ostrelble scan` (against the BlueZ stand-in on a
private bus) publishing to a mosquitto of the test's own. A live run retries
what a one-shot run gives up on.

Usage: test_scan_mqtt.py TOOL [TestClass ...]
"""
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import bluez_bus
import broker
import cli_support
from bluez_bus import PrivateBus, ScanProcess, Standin, ours
from cli_support import KEY, SOLAR

PASSWORD = "the-right-Passw0rd"
ADDRESS = "AA:BB:CC:00:02:01"


class ScanToBroker(unittest.TestCase):
    def setUp(self):
        missing = bluez_bus.missing_programs()
        if missing:
            broker.require(*missing)  # exits 77, or fails under OSTRELBLE_TESTS_REQUIRE_ALL=1
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.bus = PrivateBus()
        self.addCleanup(self.bus.close)
        self.standin = Standin(self.bus)
        self.addCleanup(lambda: self.standin.stop())
        self.standin.add_adapter("hci0")

    def test_a_refused_login_is_retried_until_the_broker_takes_it(self):
        b = broker.Broker(self.dir.name, users={"gw": PASSWORD, "sub": PASSWORD})
        b.start()
        self.addCleanup(b.__exit__)
        wrong = cli_support.owner_only(os.path.join(self.dir.name, "mqtt-password"), "an-old-password\n")
        p = ScanProcess(cli_support.TOOL, ["--key", KEY, "--mqtt", f"mqtt://gw@127.0.0.1:{b.port}",
                                           "--mqtt-password-file", wrong, "--mqtt-wait", "1", "--stale", "120",
                                           "--gateway-id", "gw-1"],
                        self.bus)
        self.addCleanup(p.kill)
        p.stderr_until("refused the connection")
        p.stderr_until("scanning on adapter")  # a one-shot run would have exited 2
        self.assertIsNone(p.proc.poll())
        self.standin.discover(ADDRESS, ours(SOLAR), rssi=-61)  # queued while refused

        with broker.Subscriber(b.port, user="sub", password=PASSWORD) as sub:
            b.set_password("gw", "an-old-password")  # the broker now takes what the tool has
            try:
                msgs = sub.wait_for(lambda m: any(t.endswith("/state") for t, _, _ in m), "the queued reading")
            except AssertionError:
                p.kill()
                raise AssertionError(f"no reading; the tool said: {p.err_lines}; broker log: "
                                     f"{open(b.log.name).read()}")
            state = json.loads(next(pl for t, pl, _ in msgs if t == f"ostrelble/{ADDRESS}/state"))
            self.assertEqual((state["rssi_dbm"], state["battery_voltage_v"]), (-61, 13.24))
            # RSSI: an entity per gateway, on a topic of the gateway's own.
            rssi = sub.wait_for(lambda m: any(t.endswith("/rssi_dbm_gw-1/config") for t, _, _ in m), "the RSSI entity")
            cfg = json.loads(next(pl for t, pl, _ in rssi if t.endswith("/rssi_dbm_gw-1/config")))
            self.assertEqual((cfg["device_class"], cfg["entity_category"], cfg["expire_after"], cfg["state_topic"]),
                             ("signal_strength", "diagnostic", 120, f"ostrelble/{ADDRESS}/rssi/gw-1"))
            sub.wait_for(lambda m: (f"ostrelble/{ADDRESS}/rssi/gw-1", "-61", False) in m, "the RSSI reading")
            status, _, err = p.finish(signal.SIGTERM)
            self.assertEqual(status, 0, err)
            sub.wait_for(lambda m: m[-1][:2] == ("ostrelble/gateway/gw-1/status", "offline"), "the clean offline")
        self.assertTrue(any("connected to 127.0.0.1" in line for line in err), err)
        self.assertEqual(cli_support.leaks("\n".join(err)), [])
        self.assertFalse([line for line in err if PASSWORD in line])


    def test_a_frozen_broker_neither_stalls_the_scan_nor_its_stop(self):
        b = broker.Broker(self.dir.name)
        b.start()
        self.addCleanup(b.__exit__)
        p = ScanProcess(cli_support.TOOL, ["--key", KEY, "--mqtt", f"mqtt://127.0.0.1:{b.port}", "--gateway-id", "gw-1",
                                           "--no-discovery"], self.bus)
        self.addCleanup(p.kill)
        p.stderr_until("scanning on adapter")
        with broker.Subscriber(b.port, topics=("ostrelble/+/state",)) as sub:
            self.standin.discover(ADDRESS, ours(SOLAR), rssi=-61)
            sub.wait_for(lambda m: len(m) == 1, "the first reading")
        b.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: b.proc.send_signal(signal.SIGCONT))
        # Readings go on being decoded: each new one is read and queued, none blocks the loop.
        for i in range(10):
            self.standin.discover(f"AA:BB:CC:00:03:{i:02X}", ours(SOLAR), rssi=-70 + i)
        start = time.monotonic()
        status, _, err = p.finish(signal.SIGTERM)
        took = time.monotonic() - start
        self.assertEqual(status, 0, err)
        # A stop is quick whatever the broker does (60 s before, waiting on the keepalive).
        self.assertLess(took, 15, err)
        self.assertTrue(any("not delivered" in line for line in err), err)

    def test_two_adapters_an_rssi_entity_each_and_the_watchdog_on_the_stats_topic(self):
        self.standin.add_adapter("hci1")
        b = broker.Broker(self.dir.name)
        b.start()
        self.addCleanup(b.__exit__)
        with broker.Subscriber(b.port) as sub:
            p = ScanProcess(cli_support.TOOL, ["--key", KEY, "--mqtt", f"mqtt://127.0.0.1:{b.port}", "--gateway-id",
                                               "gw-1", "--adapter", "hci0", "--adapter", "hci1", "--watchdog", "1"],
                            self.bus)
            self.addCleanup(p.kill)
            # Both adapters silent: each restarted, then switched off and on.
            for _ in range(2):
                p.stderr_until("switching it off and on")
            for adapter, rssi in (("hci0", -61), ("hci1", -75)):
                self.standin.discover(ADDRESS, ours(SOLAR), rssi=rssi, adapter=adapter)
            for adapter, rssi in (("hci0", -61), ("hci1", -75)):
                topic = f"ostrelble/{ADDRESS}/rssi/gw-1_{adapter}"
                sub.wait_for(lambda m: (topic, str(rssi), False) in m, f"the RSSI heard by {adapter}")
                config = f"homeassistant/sensor/ostrelble_aabbcc000201/rssi_dbm_gw-1_{adapter}/config"
                msgs = sub.wait_for(lambda m: any(t == config for t, _, _ in m), f"the RSSI entity of {adapter}")
                cfg = json.loads(next(pl for t, pl, _ in msgs if t == config))
                self.assertEqual((cfg["name"], cfg["state_topic"]), (f"RSSI at gw-1 {adapter}", topic))
            # Both readings are states of the one device.
            states = [json.loads(pl) for t, pl, _ in sub.snapshot() if t == f"ostrelble/{ADDRESS}/state"]
            self.assertEqual(sorted(s["adapter"] for s in states), ["hci0", "hci1"])

            def counted(msgs):
                for t, pl, _ in msgs:
                    if t == "ostrelble/gateway/gw-1/stats":
                        stats = json.loads(pl)
                        if stats.get("watchdog_power_cycles", 0) >= 2:
                            return stats
                return None
            # Silent again after the readings, so more steps may follow: the
            # stats say at least what was seen, the summary at the end the total.
            stats = counted(sub.wait_for(counted, "the watchdog's steps on the stats topic"))
            self.assertGreaterEqual(stats["watchdog_discovery_restarts"], stats["watchdog_power_cycles"])
            status, _, err = p.finish(signal.SIGTERM)
        self.assertEqual(status, 0, err)
        total = [line for line in err if line.startswith("ostrelble: watchdog: ") and "adapter" not in line]
        restarts, cycles = map(int, re.match(r"ostrelble: watchdog: (\d+) discovery restarts, (\d+) power cycles$",
                                             total[0]).groups())
        self.assertEqual(len(total), 1, err)
        self.assertGreaterEqual(restarts, stats["watchdog_discovery_restarts"])
        self.assertGreaterEqual(cycles, stats["watchdog_power_cycles"])
        # Each power cycle said; a restart after the word that one did not help is not.
        self.assertEqual(len([line for line in err if "switching it off and on" in line]), cycles)
        self.assertLessEqual(len([line for line in err if "; starting discovery again" in line]), restarts)


class ScanReload(unittest.TestCase):
    """The gateway's SIGHUP: the scan goes on with the keys read again."""

    setUp = ScanToBroker.setUp

    def test_sighup_during_a_scan(self):
        b = broker.Broker(self.dir.name)
        b.start()
        self.addCleanup(b.__exit__)
        keys = os.path.join(self.dir.name, "keys")
        with open(keys, "w") as f:
            f.write(f"{ADDRESS} {KEY} Roof solar\n")
        os.chmod(keys, 0o600)
        node = ADDRESS.replace(":", "").lower()
        with broker.Subscriber(b.port) as sub:
            p = ScanProcess(cli_support.TOOL, ["--keys", keys, "--mqtt", f"mqtt://127.0.0.1:{b.port}",
                                               "--gateway-id", "gw-1", "--json"], self.bus)
            self.addCleanup(p.kill)
            p.stderr_until("scanning on adapter")
            path = self.standin.discover(ADDRESS, ours(SOLAR), rssi=-61)
            p.stdout_until(ADDRESS)
            sub.wait_for(lambda m: any(t.startswith(f"homeassistant/sensor/ostrelble_{node}/") for t, _, _ in m),
                         "the device's configs")
            with open(keys + ".new", "w") as f:
                f.write("AA:BB:CC:00:02:99 " + KEY + "\n")
            os.chmod(keys + ".new", 0o600)
            os.replace(keys + ".new", keys)
            p.proc.send_signal(signal.SIGHUP)
            p.stderr_until("SIGHUP: keys read again: 1 devices with a key of their own, 1 new, 1 removed")
            sub.wait_for(lambda m: any(t.startswith(f"homeassistant/sensor/ostrelble_{node}/") and pl == ""
                                       for t, pl, _ in m), "the removed device's configs cleared")
            self.standin.advertise(path, ours(SOLAR), rssi=-62)  # heard still, decoded no more
            self.standin.discover("AA:BB:CC:00:02:99", ours(SOLAR), rssi=-70)  # the new one, after it
            p.stdout_until("AA:BB:CC:00:02:99")
            status, out, err = p.finish(signal.SIGTERM)
        self.assertEqual(status, 0, err)
        self.assertEqual(len([line for line in out if ADDRESS in line]), 1)
        self.assertIn("1 skipped: 1 without a key", "\n".join(err))


class ScanForward(unittest.TestCase):
    """scan --mqtt-forward on a Pi without keys is a receiver: what it hears,
    undecoded, reaches a central decoder (--mqtt-in) like any receiver's."""

    setUp = ScanToBroker.setUp

    def test_a_receiver_without_keys_feeds_a_central_decoder(self):
        b = broker.Broker(self.dir.name)
        b.start()
        self.addCleanup(b.__exit__)
        url = f"mqtt://127.0.0.1:{b.port}"
        central = broker.Tool([cli_support.TOOL, "decode", "--key", KEY, "--json", "--mqtt-in", url])
        self.addCleanup(lambda: central.proc.poll() is None and central.kill())
        with broker.Subscriber(b.port, topics=("ostrelble/+/BTtoMQTT/#",)) as sub:
            # The central decoder is subscribed once it decodes a retained report.
            warmup = "ostrelble/warmup/BTtoMQTT/aabbcc000299"
            subprocess.run(["mosquitto_pub", "-p", str(b.port), "-t", warmup, "-r", "-m",
                            json.dumps({"id": "AA:BB:CC:00:02:99", "manufacturerdata": SOLAR})], check=True, timeout=30)
            broker.wait_until(lambda: central.stdout_lines() == 1, "the central decoder to subscribe")
            subprocess.run(["mosquitto_pub", "-p", str(b.port), "-t", warmup, "-r", "-n"], check=True, timeout=30)

            relay = ScanProcess(cli_support.TOOL, ["--mqtt", url, "--mqtt-forward", "--gateway-id", "relay-1",
                                                   "--no-discovery"], self.bus)
            self.addCleanup(relay.kill)
            relay.stderr_until("scanning on adapter")
            # Its sink connected before the scan started: nothing heard is lost to the connect.
            self.standin.discover("AA:BB:CC:00:02:02", {0x004C: b"\x02\x15" + bytes(21)}, rssi=-50)  # not ours
            self.standin.discover(ADDRESS, ours(SOLAR), rssi=-61)
            topic = "ostrelble/relay-1/BTtoMQTT/aabbcc000201"
            msgs = sub.wait_for(lambda m: any(t == topic for t, _, _ in m), "the forwarded report")
            broker.wait_until(lambda: central.stdout_lines() == 2, "the central decoder's reading")
            status, _, err = relay.finish(signal.SIGTERM)
            self.assertEqual(status, 0, err)
        report = json.loads(next(p for t, p, _ in msgs if t == topic))
        self.assertEqual(set(report), {"id", "manufacturerdata", "rssi", "time"})
        self.assertEqual((report["id"], report["manufacturerdata"], report["rssi"]), (ADDRESS, SOLAR, -61))
        self.assertEqual([t for t, _, _ in msgs if t != topic and not t.startswith("ostrelble/warmup/")], [],
                         "another company's advertisement is not forwarded")
        self.assertIn("1 advertisements forwarded undecoded", "\n".join(err))
        central.proc.send_signal(signal.SIGINT)
        self.assertEqual(central.close(), 0, central.stderr())
        reading = json.loads(central.out.decode().splitlines()[1])
        self.assertEqual((reading["address"], reading["rssi_dbm"], reading["battery_voltage_v"], reading["file"]),
                         (ADDRESS, -61, 13.24, topic))
        self.assertIn("time", reading)
        for text in ["\n".join(err), central.stderr(), json.dumps(report)]:
            self.assertEqual(cli_support.leaks(text), [])


if __name__ == "__main__":
    cli_support.main(__doc__)
