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
        wrong = os.path.join(self.dir.name, "mqtt-password")
        with open(wrong, "w") as f:
            f.write("an-old-password\n")
        os.chmod(wrong, 0o600)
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


if __name__ == "__main__":
    cli_support.main(__doc__)
