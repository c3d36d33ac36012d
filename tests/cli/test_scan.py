#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of `ostrelble scan` against a BlueZ stand-in on a private bus.

Usage: test_scan.py TOOL [TestClass ...]

No radio here: each test starts dbus-daemon with a config of its own on a
unix socket in a temporary directory, python3-dbusmock with bluez_standin.py
(bluez5 with BlueZ's own types) on it, and the tool pointed at that bus with
DBUS_SYSTEM_BUS_ADDRESS. Exits 77 when dbus-daemon or python3-dbusmock is
missing, unless OSTRELBLE_TESTS_REQUIRE_ALL=1.
"""
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

import cli_support
import test_cli
from cli_support import BATMON, DEV1, DEV2, DEV3, KEY, KEY2, KQ, SOLAR, SOLAR2

import bluez_bus
from bluez_bus import COMPANY, PrivateBus, ScanProcess, Standin, ours, wait_until

TOOL = None
FOREIGN = {0x004C: bytes.fromhex("0215a1b2c3d4")}  # another company's beacon


def reference_advertisements():
    """{line: hex} of the self-check's references that decode (references.txt)."""
    refs = {}
    with open(os.path.join(cli_support.DATA, "references.txt")) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#")[0].split()
            if text and number in test_cli.ReferenceValues.EXPECTED:
                refs[number] = text[-1]
    return refs


def assert_no_secrets(test, lines):
    test.assertEqual(cli_support.leaks("\n".join(lines)), [])


class ScanTest(unittest.TestCase):
    """A private bus with the stand-in and an adapter, per test."""

    adapter = True

    def setUp(self):
        self.bus = PrivateBus()
        self.addCleanup(self.bus.close)
        self.standin = Standin(self.bus)
        self.addCleanup(lambda: self.standin.stop())
        if self.adapter:
            self.standin.add_adapter("hci0")
        self.scans = []

    def scan(self, args, started=True):
        p = ScanProcess(TOOL, args, self.bus)
        self.scans.append(p)
        self.addCleanup(p.kill)
        if started:
            p.stderr_until("; stop with Ctrl-C")
        return p

    def stop(self, p, sig=signal.SIGTERM):
        status, out, err = p.finish(sig)
        assert_no_secrets(self, out + err)
        return status, out, err


class Readings(ScanTest):
    def test_every_reference_reading_arrives_with_its_device(self):
        # Half arrive in the InterfacesAdded of a newly found device, half in
        # a later PropertiesChanged of a known one; each must come out before
        # the next is sent (the pipe is flushed per batch of bus messages).
        p = self.scan(["--key", KEY, "--json"])
        refs = reference_advertisements()
        self.assertEqual(len(refs), len(test_cli.ReferenceValues.EXPECTED))
        for i, (line, adv) in enumerate(sorted(refs.items())):
            address = f"AA:BB:CC:00:01:{i:02X}"
            with self.subTest(reference_line=line, via="InterfacesAdded" if i % 2 == 0 else "PropertiesChanged"):
                sent = time.time()
                if i % 2 == 0:
                    self.standin.discover(address, ours(adv), rssi=-40 - i, address_type="random")
                else:
                    path = self.standin.discover(address, FOREIGN, rssi=-90)
                    self.standin.advertise(path, ours(adv), rssi=-40 - i)
                record = json.loads(p.stdout_line())
                received = time.time()
                self.assertEqual((record["address"], record["address_type"], record["rssi_dbm"]),
                                 (address, "random" if i % 2 == 0 else "public", -40 - i))
                # The host clock at receipt, in RFC 3339 UTC with microseconds.
                self.assertRegex(record["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
                stamp = datetime.datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
                stamp = stamp.replace(tzinfo=datetime.timezone.utc).timestamp()
                self.assertLessEqual(sent - 1e-6, stamp)
                self.assertLessEqual(stamp, received + 1e-6)
                for name, value in test_cli.ReferenceValues.EXPECTED[line].items():
                    self.assertEqual(record[name], value, name)
                    self.assertIs(type(record[name]), type(value), name)
        status, out, err = self.stop(p)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(out), len(refs))
        self.assertIn(f"ostrelble: {len(refs) // 2} skipped: {len(refs) // 2} other companies", err)

    def test_each_entry_of_manufacturer_data_is_one_advertisement(self):
        # bluetoothd sends the whole dictionary: ours beside another company's,
        # and an update with RSSI alone carries no advertisement at all.
        p = self.scan(["--key", DEV1 + "=" + KEY, "--key", DEV2 + "=" + KEY2, "--json",
                       "--verbose"])
        path1 = self.standin.discover(DEV1, {**FOREIGN, **ours(SOLAR)}, rssi=-70)
        self.assertEqual(json.loads(p.stdout_line())["battery_voltage_v"], 13.24)
        p.stderr_until(f"{DEV1}: skipped: other companies")
        path2 = self.standin.discover(DEV2, {}, rssi=-71)
        self.standin.bus.conn.get_object("org.bluez", path2).UpdateProperties(
            "org.bluez.Device1", {"RSSI": bluez_bus.dbus.Int16(-20)}, dbus_interface="org.freedesktop.DBus.Mock")
        self.standin.advertise(path2, ours(SOLAR2))
        second = json.loads(p.stdout_line())
        self.assertEqual((second["address"], second["battery_voltage_v"], second["pv_power_w"]),
                         (DEV2, 26.48, 87))
        self.standin.advertise(path1, ours(SOLAR), rssi=-60)
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        status, out, err = self.stop(p, signal.SIGINT)
        self.assertEqual((status, len(out)), (0, 3), err)
        self.assertIn("ostrelble: 1 skipped: 1 other companies", err)

    def test_a_device_added_and_updated_the_bluez5_way(self):
        # AddDevice, then UpdateProperties: the stock template would type the
        # empty ManufacturerData aa{qv} (reported as bad input, exit 1) and
        # fail to send the dictionary at all.
        p = self.scan(["--key", KEY, "--json"])
        path = self.standin.mock.AddDevice("hci0", DEV1, "solar shed")
        self.standin.advertise(path, ours(SOLAR), rssi=-45)
        record = json.loads(p.stdout_line())
        self.assertEqual((record["address"], record["rssi_dbm"], record["pv_power_w"]), (DEV1, -45, 340))
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 1), err)

    def test_devices_known_before_the_scan_keep_their_address_and_old_data_is_not_reported(self):
        path = self.standin.discover(DEV1, ours(SOLAR), rssi=-70)
        p = self.scan(["--key", DEV1 + "=" + KEY, "--json"])
        self.standin.advertise(path, ours(BATMON))
        record = json.loads(p.stdout_line())
        self.assertEqual((record["address"], record["type"]), (DEV1, 2))
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 1), err)

    def test_a_known_device_heard_again_with_the_same_data_is_reported_once(self):
        # bluetoothd 5.66 sends a known device's data again only when it
        # changed (seen in the rig): a new RSSI alone says the device sent
        # what bluetoothd holds.
        path = self.standin.discover(DEV1, ours(SOLAR), rssi=-70)
        p = self.scan(["--key", DEV1 + "=" + KEY, "--json"])
        device = self.bus.conn.get_object("org.bluez", path)
        for rssi in (-61, -62):
            device.UpdateProperties("org.bluez.Device1", {"RSSI": bluez_bus.dbus.Int16(rssi)},
                                    dbus_interface="org.freedesktop.DBus.Mock")
        self.standin.advertise(path, ours(BATMON))
        records = [json.loads(p.stdout_line()) for _ in range(2)]
        self.assertEqual([(r["address"], r["type"], r["rssi_dbm"]) for r in records],
                         [(DEV1, 1, -61), (DEV1, 2, -62)])
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 2), err)

    def test_a_device_with_a_key_that_fails_to_decode_is_reported_and_the_scan_goes_on(self):
        p = self.scan(["--key", KEY, "--json"])
        path = self.standin.discover(DEV1, ours(KQ))
        self.assertIn(f"scan 1: {DEV1}: ", p.stderr_until("record type 7"))
        self.standin.advertise(path, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["state_name"], "bulk")
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (1, 1), err)


    def test_a_heartbeat_due_while_bluetoothd_is_quiet_goes_out(self):
        # The repeat is held; nothing more comes, and the scan's own timer lets it out when due.
        p = self.scan(["--key", KEY, "--json", "--heartbeat", "2"])
        first = time.monotonic()
        path = self.standin.discover(DEV1, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        self.standin.advertise(path, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        self.assertGreaterEqual(time.monotonic() - first, 2 - 0.05, "not before it was due")
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 2), err)

    def test_malformed_messages_are_counted_and_the_scan_goes_on(self):
        # bluetoothd's faults, not a device's: each said once and counted with
        # the skips; the exit status stays 0, as for any skip.
        p = self.scan(["--key", KEY, "--json"])
        path = self.standin.discover(DEV1, {})
        device = self.bus.conn.get_object("org.bluez", path)
        root = self.bus.conn.get_object("org.bluez", "/")
        dbus = bluez_bus.dbus

        def changed(props):
            device.EmitSignal("org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                              ["org.bluez.Device1", dbus.Dictionary(props, signature="sv"),
                               dbus.Array([], signature="s")], dbus_interface="org.freedesktop.DBus.Mock")

        def added(signature, args):
            root.EmitSignal("org.freedesktop.DBus.ObjectManager", "InterfacesAdded", signature, args,
                            dbus_interface="org.freedesktop.DBus.Mock")

        cases = [
            # What dbusmock's own bluez5 template sends (aa{qv}), and a value that is not bytes.
            ("ManufacturerData aa{qv}",
             lambda: changed({"ManufacturerData": dbus.Array([], signature="a{qv}", variant_level=1)}),
             f"scan: bluetoothd sent {path} with ManufacturerData is aa{{qv}}, not a{{qv}}"),
            ("ManufacturerData value s",
             lambda: changed({"ManufacturerData": dbus.Dictionary(
                 {dbus.UInt16(COMPANY): dbus.String("e1", variant_level=1)}, signature="qv", variant_level=1)}),
             f"scan: bluetoothd sent {path} with ManufacturerData value is s, not ay"),
            ("RSSI s", lambda: changed({"RSSI": dbus.String("-60", variant_level=1)}),
             f"scan: bluetoothd sent {path} with RSSI is s, not n"),
            ("InterfacesAdded oa{sv}",
             lambda: added("oa{sv}", [dbus.ObjectPath(path + "x"), dbus.Dictionary({"a": dbus.String("b", variant_level=1)},
                                                                                  signature="sv")]),
             "scan: cannot read the interfaces"),
            ("InterfacesAdded s", lambda: added("s", ["nonsense"]), "scan: cannot read InterfacesAdded"),
        ]
        for what, emit, message in cases:
            with self.subTest(what):
                emit()
                self.assertTrue(p.stderr_until(message).startswith(message))
        # A device's data still decodes, with an RSSI typed wrong beside it.
        device.EmitSignal("org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                          ["org.bluez.Device1", dbus.Dictionary({"RSSI": dbus.String("x", variant_level=1),
                                                                 "ManufacturerData": bluez_bus.manufacturer_data(
                                                                     ours(SOLAR))}, signature="sv"),
                           dbus.Array([], signature="s")], dbus_interface="org.freedesktop.DBus.Mock")
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 1), err)
        self.assertIn("6 skipped: 6 malformed messages from bluetoothd", "\n".join(err))


class Adapters(ScanTest):
    adapter = False

    def test_the_first_adapter_or_the_named_one_and_only_its_devices(self):
        for name in ("hci10", "hci2", "hci1"):
            self.standin.add_adapter(name)
        config = os.path.join(self.bus.dir, "scan.conf")
        with open(config, "w") as f:
            f.write('[scan]\nadapter = "hci2"\n')
        cases = [([], "hci1"), (["--adapter", "hci10"], "hci10"), (["--config", config], "hci2")]
        for k, (args, chosen) in enumerate(cases):
            with self.subTest(args=args):
                p = ScanProcess(TOOL, ["--key", KEY, "--json"] + args, self.bus)
                self.addCleanup(p.kill)
                self.assertEqual(p.stderr_until("scanning on adapter"),
                                 f"ostrelble: scanning on adapter {chosen}; stop with Ctrl-C")
                self.assertTrue(self.standin.adapter_property("Discovering", chosen))
                for n in ("hci1", "hci2", "hci10"):
                    if n != chosen:
                        self.assertFalse(self.standin.adapter_property("Discovering", n))
                        self.standin.discover(f"AA:BB:CC:{k:02X}:01:{int(n[3:]):02X}", ours(SOLAR), adapter=n)
                address = f"AA:BB:CC:{k:02X}:02:00"
                self.standin.discover(address, ours(SOLAR), adapter=chosen)
                # Only the chosen adapter's device: the others' came first.
                self.assertEqual(json.loads(p.stdout_line())["address"], address)
                status, out, err = self.stop(p)
                self.assertEqual((status, len(out)), (0, 1), err)


    def test_several_adapters_each_reading_says_which_heard_it(self):
        # Named twice, or from the config file's array: both scan, a third
        # is left alone, and one advertisement heard by two is two readings.
        for name in ("hci0", "hci1", "hci2"):
            self.standin.add_adapter(name)
        config = os.path.join(self.bus.dir, "several.conf")
        with open(config, "w") as f:
            f.write('[scan]\nadapter = ["hci2", "hci0"]\n')
        for k, args in enumerate((["--adapter", "hci2", "--adapter", "hci0"], ["--config", config])):
            with self.subTest(args=args):
                address = f"AA:BB:CC:00:05:{k:02X}"
                p = ScanProcess(TOOL, ["--key", KEY, "--json"] + args, self.bus)
                self.addCleanup(p.kill)
                self.assertEqual(p.stderr_until("scanning on"),
                                 "ostrelble: scanning on adapters hci0, hci2; stop with Ctrl-C")
                self.assertEqual([self.standin.adapter_property("Discovering", n) for n in ("hci0", "hci1", "hci2")],
                                 [True, False, True])
                for n in ("hci1", "hci2", "hci0"):
                    self.standin.discover(address, ours(SOLAR), rssi=-50 - int(n[3:]), adapter=n)
                records = [json.loads(p.stdout_line()) for _ in range(2)]
                self.assertEqual([(r["adapter"], r["address"], r["rssi_dbm"]) for r in records],
                                 [("hci2", address, -52), ("hci0", address, -50)])
                status, out, err = self.stop(p)
                self.assertEqual((status, len(out)), (0, 2), err)

    def test_changes_lets_one_of_twins_heard_by_two_adapters_through(self):
        for name in ("hci0", "hci1"):
            self.standin.add_adapter(name)
        p = self.scan(["--key", KEY, "--json", "--changes", "--adapter", "hci0", "--adapter", "hci1"])
        self.standin.discover(DEV1, ours(SOLAR), adapter="hci0")
        self.standin.discover(DEV1, ours(SOLAR), adapter="hci1")  # the same data: held back
        self.standin.discover(DEV2, ours(BATMON), adapter="hci1")
        records = [json.loads(p.stdout_line()) for _ in range(2)]
        self.assertEqual([(r["adapter"], r["address"]) for r in records], [("hci0", DEV1), ("hci1", DEV2)])
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 2), err)
        self.assertIn("policy: 1 of 3 readings held back", "\n".join(err))

    def test_all_takes_every_adapter_and_one_that_appears_later(self):
        self.standin.add_adapter("hci1")
        p = self.scan(["--key", KEY, "--json", "--adapter", "all"], started=False)
        self.assertEqual(p.stderr_until("scanning on"),
                         "ostrelble: scanning on every adapter (now hci1); stop with Ctrl-C")
        self.standin.add_adapter("hci4")
        p.stderr_until("adapter hci4 appeared; scanning on it too")
        self.assertTrue(self.standin.adapter_property("Discovering", "hci4"))
        self.standin.discover(DEV1, ours(SOLAR), adapter="hci4")
        self.assertEqual(json.loads(p.stdout_line())["adapter"], "hci4")
        self.standin.discover(DEV2, ours(SOLAR), adapter="hci1")
        self.assertEqual(json.loads(p.stdout_line())["adapter"], "hci1")
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 2), err)
        self.assertEqual([len(self.standin.adapter_calls("StopDiscovery", n)) for n in ("hci1", "hci4")], [1, 1])

    def test_all_with_no_adapter_yet_waits_for_one(self):
        # A gateway started before its dongle is there: not an error.
        p = self.scan(["--key", KEY, "--json", "--adapter", "all"], started=False)
        self.assertEqual(p.stderr_until("scanning on"),
                         "ostrelble: scanning on every adapter (none yet: waiting for one); stop with Ctrl-C")
        self.standin.add_adapter("hci0")
        p.stderr_until("adapter hci0 appeared; scanning on it too")
        self.standin.discover(DEV1, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["adapter"], "hci0")
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)

    def test_a_named_adapter_that_is_missing_and_all_beside_a_name_are_refused(self):
        self.standin.add_adapter("hci0")
        cases = [(["--adapter", "hci0", "--adapter", "hci3"], "no Bluetooth adapter hci3 (bluetoothd has: hci0)"),
                 (["--adapter", "all", "--adapter", "hci0"], "all takes every adapter: give it alone"),
                 (["--adapter", "hci0", "--adapter", "hci0"], "hci0 is given twice")]
        for args, said in cases:
            with self.subTest(args=args):
                p = self.scan(["--key", KEY] + args, started=False)
                status, out, err = p.finish()
                self.assertEqual((status, out), (2, []), err)
                self.assertIn(said, "\n".join(err))
        self.assertFalse(self.standin.adapter_property("Discovering"))


class Watchdog(ScanTest):
    """The watchdog's steps on a stand-in that goes silent: bluetoothd still
    says Discovering, nothing comes."""

    def test_silence_restarts_discovery_then_power_cycles_then_says_so_once(self):
        p = self.scan(["--key", KEY, "--json", "--watchdog", "2"])
        p.stderr_until("watchdog: adapter hci0 heard nothing for 2 s; starting discovery again")
        p.stderr_until("watchdog: adapter hci0 heard nothing for another 2 s; switching it off and on")
        p.stderr_until("watchdog: adapter hci0 hears nothing even after a power cycle; starting discovery again "
                       "every 2 s until it does")
        # And so it does, without a word: counted.
        wait_until(lambda: len(self.standin.adapter_calls("StartDiscovery")) == 4, "a restart after the word")
        # Another company's advertisement is a sign of life too.
        self.standin.discover(DEV2, FOREIGN)
        p.stderr_until("adapter hci0 hears advertisements again")
        path = self.standin.discover(DEV1, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 1), err)
        self.assertEqual(len([line for line in err if "watchdog:" in line and "adapter" in line]), 3, err)
        self.assertIn("ostrelble: watchdog: 2 discovery restarts, 1 power cycles", err)
        # Start, the restart, after the power cycle, the quiet restart; stopped
        # for each restart and at the end.
        self.assertEqual([len(self.standin.adapter_calls(m)) for m in ("StartDiscovery", "StopDiscovery")], [4, 3])
        self.assertEqual(self.standin.powered_changes(), [False, True])
        self.assertTrue(self.standin.adapter_property("Powered"))

    def test_a_refused_power_on_is_tried_again_until_it_is_on(self):
        # As the rig's stalled controller did: off went through, on failed.
        self.standin.mock.RefusePowerOn("hci0", 2)
        p = self.scan(["--key", KEY, "--json", "--watchdog", "1"])
        p.stderr_until("switching it off and on")
        p.stderr_until("watchdog: could not switch adapter hci0 on: org.bluez.Error.Failed: Authentication Failed")
        p.stderr_until("discovery resumed on adapter hci0")
        self.assertTrue(self.standin.adapter_property("Powered"))
        self.standin.discover(DEV1, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.standin.powered_changes(), [False, True])
        # Said once; tried again quietly.
        self.assertEqual(len([line for line in err if "could not switch" in line]), 1, err)

    def test_any_company_heard_keeps_it_quiet_and_0_turns_it_off(self):
        for k, args in enumerate((["--watchdog", "1"], ["--watchdog", "0"])):
            with self.subTest(args=args):
                p = self.scan(["--key", KEY, "--json"] + args)
                path = self.standin.discover(f"AA:BB:CC:00:06:{k:02X}", FOREIGN)
                quiet_for = 0 if args[1] == "1" else None
                end = time.monotonic() + 3
                while time.monotonic() < end:
                    if quiet_for == 0:
                        self.standin.advertise(path, FOREIGN)
                    time.sleep(0.25)
                status, out, err = self.stop(p)
                self.assertEqual(status, 0, err)
                self.assertFalse([line for line in err if "watchdog" in line], err)

    def test_rssi_invalidated_as_discovery_stops_is_no_sign_of_life(self):
        # bluetoothd sends it for every device it found when discovery stops
        # (as the watchdog's own restart does): no advertisement in it.
        p = self.scan(["--key", KEY, "--json", "--watchdog", "1"])
        path = self.standin.discover(DEV2, FOREIGN)
        dbus = bluez_bus.dbus
        device = dbus.Interface(self.bus.conn.get_object("org.bluez", path), "org.freedesktop.DBus.Mock")
        done = threading.Event()

        def invalidate():
            while not done.is_set():
                device.EmitSignal("org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                                  ["org.bluez.Device1", dbus.Dictionary({}, signature="sv"),
                                   dbus.Array(["RSSI"], signature="s")])
                done.wait(0.2)
        sender = threading.Thread(target=invalidate)
        sender.start()
        try:
            p.stderr_until("switching it off and on")  # all the while
        finally:
            done.set()
            sender.join()
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)
        self.assertNotIn("ostrelble: adapter hci0 hears advertisements again", err)

    def test_the_steps_are_counted_on_metrics(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        p = self.scan(["--key", KEY, "--json", "--watchdog", "1", "--http", f"127.0.0.1:{port}"])
        p.stderr_until("switching it off and on")

        def steps():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
                    text = r.read().decode()
            except OSError:
                return None
            found = dict(re.findall(r'^ostrelble_watchdog_steps_total\{step="([^"]+)"\} (\d+)$', text, re.M))
            return found if found.get("power cycles") == "1" else None

        self.assertEqual(wait_until(steps, "the steps on /metrics"), {"discovery restarts": "1", "power cycles": "1"})
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)


class Passive(ScanTest):
    def test_without_the_monitor_manager_it_says_which_option_and_exits_2(self):
        p = self.scan(["--key", KEY, "--passive"], started=False)
        status, out, err = p.finish()
        self.assertEqual((status, out), (2, []), err)
        self.assertEqual(err, ["ostrelble: adapter hci0 offers no passive scanning (no "
                               "org.bluez.AdvertisementMonitorManager1 on the bus): start bluetoothd with "
                               "--experimental, or scan without --passive"])
        # No fall-back to active discovery.
        self.assertEqual(self.standin.adapter_calls("StartDiscovery"), [])

    def test_with_the_manager_a_monitor_of_the_company_data_and_no_discovery(self):
        self.standin.mock.AddMonitorManager("hci0")
        p = self.scan(["--key", KEY, "--json", "--passive"])
        self.assertIn("scanning passively on adapter hci0", p.err_lines[-1])
        calls = wait_until(lambda: self.standin.manager_calls("RegisterMonitor"), "RegisterMonitor")
        self.assertEqual(calls, [["/org/ostrelble/monitor"]])
        # What bluetoothd reads from the tool: BlueZ's or_patterns form,
        # manufacturer data (AD type 0xff) starting with the company id as sent (e1 02).
        self.assertEqual(self.standin.monitors(), {"/org/ostrelble/monitor/ostrel": {
            "Type": "or_patterns", "Patterns": [(0, 0xFF, bytes([0xE1, 0x02]))]}})
        self.standin.discover(DEV1, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 1), err)
        self.assertEqual(self.standin.adapter_calls("StartDiscovery"), [])
        self.assertEqual(self.standin.manager_calls("UnregisterMonitor"), [["/org/ostrelble/monitor"]])


class SkipCounts(ScanTest):
    def test_foreign_keyless_and_non_product_advertisements_are_counted(self):
        p = self.scan(["--key", DEV1 + "=" + KEY, "--csv", "--verbose"])
        header = p.stdout_line()
        self.assertIn("battery_voltage_v", header)
        cases = [
            # (device, manufacturer data, reason or None for a reading)
            (DEV2, FOREIGN, "other companies"),
            (DEV3, ours(SOLAR), "without a key"),
            ("AA:BB:CC:00:00:04", {COMPANY: bytes.fromhex("7f0102")}, "not product data"),
            ("AA:BB:CC:00:00:05", {COMPANY: b""}, "not product data"),
            ("AA:BB:CC:00:00:06", {0xFFFF: b"\x00"}, "other companies"),
            (DEV1, ours(SOLAR), None),
        ]
        for device, data, reason in cases:
            with self.subTest(device=device, reason=reason):
                self.standin.discover(device, data)
                if reason is None:
                    self.assertIn("13.24", p.stdout_line())
                else:
                    p.stderr_until(f"{device}: skipped: {reason}")
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 2), err)
        self.assertEqual(err[-1], "ostrelble: 5 skipped: 2 not product data, 2 other companies, 1 without a key")

    def test_quiet_prints_no_summary(self):
        p = self.scan(["--key", DEV1 + "=" + KEY, "--quiet"])
        self.standin.discover(DEV2, FOREIGN)
        self.standin.discover(DEV1, ours(SOLAR))
        self.assertIn("13.24", p.stdout_line())
        status, out, err = self.stop(p)
        self.assertEqual(status, 0)
        self.assertFalse([line for line in err if "skipped" in line], err)


class Restart(ScanTest):
    def test_bluetoothd_leaving_and_coming_back_resumes_discovery(self):
        p = self.scan(["--key", KEY, "--json"])
        self.standin.discover(DEV1, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)

        self.standin.stop()
        p.stderr_until("bluetoothd left the system bus; waiting for it to come back")
        self.standin = Standin(self.bus)
        p.stderr_until("bluetoothd is back on the system bus")
        # bluetoothd registers its adapters after its name, and powers them
        # after that: the scan waits for each.
        p.stderr_until("waiting for adapter hci0")
        self.standin.add_adapter("hci0", powered=False)
        p.stderr_until("adapter hci0 is back")
        p.stderr_until("adapter hci0 is not ready (powered off?); waiting for it to be powered on")
        self.standin.mock.SetPowered("hci0", True)
        p.stderr_until("discovery resumed on adapter hci0")
        self.assertEqual(self.standin.adapter_calls("SetDiscoveryFilter"),
                         [[{"Transport": "le", "DuplicateData": True}]] * 2)
        self.assertEqual(len(self.standin.adapter_calls("StartDiscovery")), 2)
        self.assertTrue(self.standin.adapter_property("Discovering"))

        self.standin.discover(DEV2, ours(BATMON))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV2)
        status, out, err = self.stop(p)
        self.assertEqual((status, len(out)), (0, 2), err)
        self.assertEqual(len(self.standin.adapter_calls("StopDiscovery")), 1)
        # One event, one line: not the adapters' power and going that
        # bluetoothd sends on its way out.
        self.assertNotIn("powered off; waiting", "\n".join(err))
        self.assertNotIn("went away", "\n".join(err))

    def test_a_controller_unplugged_is_said_once(self):
        p = self.scan(["--key", KEY, "--json"])
        self.standin.discover(DEV1, ours(SOLAR))
        p.stdout_line()
        self.standin.mock.UnplugAdapter("hci0")
        p.stderr_until("adapter hci0 went away; waiting for it to come back")
        self.standin.add_adapter("hci0")
        p.stderr_until("discovery resumed on adapter hci0")
        self.standin.discover(DEV2, ours(BATMON))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV2)
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)
        self.assertNotIn("powered off", "\n".join(err))

    def test_a_powered_off_adapter_is_waited_for(self):
        p = self.scan(["--key", KEY, "--json"])
        self.standin.mock.SetPowered("hci0", False)
        p.stderr_until("adapter hci0 was powered off; waiting for it to be powered on")
        self.standin.mock.SetPowered("hci0", True)
        p.stderr_until("discovery resumed on adapter hci0")
        self.assertEqual(len(self.standin.adapter_calls("StartDiscovery")), 2)
        self.standin.discover(DEV1, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV1)
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)

    def test_the_adapter_going_away_and_coming_back(self):
        p = self.scan(["--key", KEY, "--json"])
        old = self.standin.discover(DEV1, ours(SOLAR), address_type="random")
        p.stdout_line()
        # Like bluetoothd after a crash, the stand-in leaves the adapter's
        # devices behind: the scan asks such a device who it is.
        self.standin.mock.RemoveAdapter("hci0")
        p.stderr_until("adapter hci0 went away; waiting for it to come back")
        self.standin.add_adapter("hci0")
        p.stderr_until("discovery resumed on adapter hci0")
        self.standin.advertise(old, ours(BATMON), rssi=-33)
        record = json.loads(p.stdout_line())
        self.assertEqual((record["address"], record["address_type"], record["rssi_dbm"], record["type"]),
                         (DEV1, "random", -33, 2))
        self.standin.discover(DEV2, ours(SOLAR))
        self.assertEqual(json.loads(p.stdout_line())["address"], DEV2)
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)


class Stop(ScanTest):
    def test_a_signal_stops_discovery_flushes_and_exits_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                p = self.scan(["--key", KEY, "--csv"])
                self.assertTrue(self.standin.adapter_property("Discovering"))
                self.standin.discover(f"AA:BB:CC:00:02:{sig.value:02X}", ours(SOLAR))
                p.stdout_line()  # the header
                self.assertIn("13.24", p.stdout_line())
                status, out, err = self.stop(p, sig)
                self.assertEqual((status, len(out)), (0, 2), err)
                wait_until(lambda: not self.standin.adapter_property("Discovering"), "discovery to stop")
                self.assertEqual(err, ["ostrelble: scanning on adapter hci0; stop with Ctrl-C"])

    def test_a_second_signal_ends_the_scan_at_once_while_bluetoothd_hangs(self):
        p = self.scan(["--key", KEY, "--csv"])
        # bluetoothd frozen: stopping discovery waits for an answer that
        # does not come (the bus's time-out is 25 s).
        self.standin.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.standin.proc.send_signal(signal.SIGCONT))
        p.proc.send_signal(signal.SIGTERM)

        def blocked():
            with open(f"/proc/{p.proc.pid}/status") as f:
                mask = int(re.search(r"^SigBlk:\s*([0-9a-f]+)$", f.read(), re.M).group(1), 16)
            return mask & (1 << (signal.SIGTERM - 1))
        # The first is taken, and the signals are no longer held for the loop.
        wait_until(lambda: not blocked(), "SIGTERM to be let through again")
        p.proc.send_signal(signal.SIGTERM)
        self.assertEqual(p.proc.wait(timeout=5), -signal.SIGTERM)

    def test_duration_ends_the_scan_cleanly(self):
        p = self.scan(["--key", KEY, "--duration", "0.5"], started=False)
        status, out, err = self.stop(p, sig=None)
        self.assertEqual((status, out), (0, []), err)
        self.assertEqual(len(self.standin.adapter_calls("StartDiscovery")), 1)
        self.assertEqual(len(self.standin.adapter_calls("StopDiscovery")), 1)


class Faults(unittest.TestCase):
    """Each fault: exit 2, one clear message, nothing on stdout."""

    def check(self, bus, args, message):
        p = ScanProcess(TOOL, ["--key", KEY] + args, bus)
        self.addCleanup(p.kill)
        status, out, err = p.finish()
        assert_no_secrets(self, out + err)
        self.assertEqual((status, out), (2, []), err)
        self.assertEqual(len(err), 1, err)
        self.assertIn(message, err[0])

    def bus(self, extra_policy=""):
        bus = PrivateBus(extra_policy)
        self.addCleanup(bus.close)
        return bus

    def standin(self, bus, adapters=(), powered=True):
        standin = Standin(bus)
        self.addCleanup(standin.stop)
        for name in adapters:
            standin.add_adapter(name, powered)
        return standin

    def test_each_fault_is_named(self):
        cases = [
            ("bluetoothd not running", None, (), True, [], "bluetoothd is not running: no org.bluez on the system bus"),
            ("no adapter", "", (), True, [], "no Bluetooth adapter: bluetoothd knows none"),
            ("named adapter missing", "", ("hci0",), True, ["--adapter", "hci1"],
             "no Bluetooth adapter hci1 (bluetoothd has: hci0)"),
            ("powered off", "", ("hci0",), False, [], "adapter hci0 is powered off (org.bluez.Error.NotReady)"),
            ("permission denied", bluez_bus.DENY_ADAPTER_CALLS, ("hci0",), True, [],
             "permission denied: the system bus does not let this user set the discovery filter of adapter hci0 "
             "(org.freedesktop.DBus.Error.AccessDenied); add the user to group bluetooth"),
        ]
        for name, policy, adapters, powered, args, message in cases:
            with self.subTest(name):
                bus = self.bus(policy or "")
                if policy is not None:
                    self.standin(bus, adapters, powered)
                self.check(bus, args, message)

    def test_a_system_bus_that_cannot_be_reached(self):
        bus = self.bus()
        plain = os.path.join(bus.dir, "plain-file")
        open(plain, "w").close()
        unheard = os.path.join(bus.dir, "unheard")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(unheard)  # bound, never listening: connections are refused
        self.addCleanup(listener.close)
        for what, address in (("absent", "unix:path=" + os.path.join(bus.dir, "absent")),
                              ("a regular file", "unix:path=" + plain), ("refused", "unix:path=" + unheard),
                              ("no address at all", "nonsense")):
            with self.subTest(what):
                bus.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
                self.check(bus, [], "cannot connect to the system bus at " + address)
        # A socket that takes the connection and never says a word: a hang once.
        silent = os.path.join(bus.dir, "silent")
        mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        mute.bind(silent)
        mute.listen(8)
        self.addCleanup(mute.close)
        bus.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + silent
        self.check(bus, [], f"the system bus at unix:path={silent} does not answer")

    def test_losing_the_system_bus_ends_the_scan(self):
        bus = PrivateBus()
        self.addCleanup(bus.close)
        self.standin(bus, ("hci0",))
        p = ScanProcess(TOOL, ["--key", KEY], bus)
        self.addCleanup(p.kill)
        p.stderr_until("scanning on adapter hci0")
        bus.proc.terminate()
        status, out, err = p.finish()
        self.assertEqual((status, out), (2, []), err)
        self.assertEqual(err[-1], "ostrelble: lost the connection to the system bus")



class Usage(unittest.TestCase):
    def test_bad_options_are_usage_errors(self):
        cases = [
            (["--adapter", "../hci0"], "--adapter: expected an adapter name such as hci0"),
            (["--adapter", ""], "--adapter: expected an adapter name such as hci0"),
            (["--duration", "0"], "--duration: expected a number of seconds above 0"),
            (["--duration", "soon"], "--duration: expected a number of seconds above 0"),
            (["AA:BB:CC:00:00:01"], "AA:BB:CC:00:00:01"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = cli_support.run(["scan", "--key", KEY] + args)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(message, err)
        rc, _, err = cli_support.run(["scan", "--adapter", "hci0"])
        self.assertEqual(rc, 2)
        self.assertIn("no key", err)

    def test_help_documents_the_scan(self):
        rc, out, _ = cli_support.run(["scan", "--help"])
        self.assertEqual(rc, 0)
        for text in ("--adapter", "--duration", "--key", "--keys", "--json", "--csv", "--verbose", "bluetoothd",
                     "SIGTERM", "group bluetooth", "Exit status"):
            self.assertIn(text, out)
        rc, out, _ = cli_support.run(["--help"])
        self.assertIn("ostrelble scan --help", out)


class Devices(ScanTest):
    """`devices` through the scan's own BlueZ code: each device once, with
    what it was heard with, no key needed."""

    def test_devices_heard_in_a_scan(self):
        p = bluez_bus.Spawned([TOOL, "devices", "--duration", "600", "--key", f"{DEV1}={KEY}"], self.bus)
        self.scans.append(p)
        self.addCleanup(p.kill)
        p.stderr_until("scanning on adapter hci0")
        path = self.standin.discover(DEV1, {**FOREIGN, **ours(SOLAR)}, rssi=-70, address_type="random")
        p.stderr_until(f"heard {DEV1}, solar charger, -70 dBm")
        self.standin.advertise(path, ours(SOLAR), rssi=-45)
        self.standin.advertise(path, ours(SOLAR), rssi=-60)
        self.standin.discover(DEV2, ours(SOLAR2), rssi=-80)
        p.stderr_until(f"heard {DEV2}, solar charger, -80 dBm")  # after DEV1's, from the same sender
        status, out, err = self.stop(p, signal.SIGINT)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, [
            f"{DEV1}  random  solar charger  model 0xA060  rssi -60 dBm  best -45 dBm  3 advertisements  key check byte matches"
            "  state bulk  battery 13.24 V  current 5.4 A  pv 340 W  yield 1200 Wh  load n/a",
            f"{DEV2}  public  solar charger  model 0xA042  rssi -80 dBm  best -80 dBm  1 advertisement  no key",
        ])
        self.assertIn("ostrelble: 2 devices, 1 with a matching key, 1 skipped: 1 other companies", err)

    def test_every_adapter_one_row_per_device(self):
        self.standin.add_adapter("hci1")
        p = bluez_bus.Spawned([TOOL, "devices", "--duration", "600", "--adapter", "all"], self.bus)
        self.scans.append(p)
        self.addCleanup(p.kill)
        p.stderr_until("scanning on every adapter (now hci0, hci1)")
        self.standin.discover(DEV1, ours(SOLAR), rssi=-70, adapter="hci0")
        p.stderr_until(f"heard {DEV1}")
        self.standin.discover(DEV1, ours(SOLAR), rssi=-50, adapter="hci1")
        self.standin.discover(DEV2, ours(SOLAR2), rssi=-80, adapter="hci1")
        p.stderr_until(f"heard {DEV2}")
        status, out, err = self.stop(p, signal.SIGINT)
        self.assertEqual(status, 0, err)
        self.assertEqual([line.split("  ")[0] for line in out], [DEV1, DEV2])
        self.assertIn("best -50 dBm  2 advertisements", out[0])

    def test_a_scan_that_cannot_start_says_why_and_lists_nothing(self):
        rc, out, err = bluez_bus.Spawned([TOOL, "devices", "--adapter", "hci7"], self.bus).finish()
        self.assertEqual((rc, out), (2, []))
        self.assertEqual(err, ["ostrelble: no Bluetooth adapter hci7 (bluetoothd has: hci0)"])


BLEAK_SCANNER = r"""
import asyncio, json, sys
from bleak import BleakScanner

async def main():
    def seen(device, data):
        if data.manufacturer_data:
            print(json.dumps({"address": device.address,
                              "data": {str(k): v.hex() for k, v in data.manufacturer_data.items()}}), flush=True)
    async with BleakScanner(detection_callback=seen):
        print("started", flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)

asyncio.run(main())
"""


class SecondClient(ScanTest):
    """BlueZ's own bluetoothctl and bleak's BleakScanner, clients of their
    own on the same bus, must receive the same manufacturer data as the tool:
    the stand-in speaks BlueZ's types and signals."""

    def test_bluetoothctl_receives_what_the_tool_decodes(self):
        self.bluetoothctl_receives_what_the_tool_decodes(dict(self.bus.env, TERM="xterm"))

    def test_bluetoothctl_without_a_terminal_type_too(self):
        # As under cron, systemd or a fresh CI machine: readline then blanks
        # its prompt with a line of spaces, also within a hex dump.
        env = dict(self.bus.env)
        env.pop("TERM", None)
        self.bluetoothctl_receives_what_the_tool_decodes(env)

    def bluetoothctl_receives_what_the_tool_decodes(self, env):
        client = bluez_bus.Spawned(["bluetoothctl"], self.bus, stdin=subprocess.PIPE, env=env)
        self.addCleanup(client.kill)
        # Read once bluetoothctl is connected: the answer tells it is.
        client.proc.stdin.write("scan on\n")
        client.proc.stdin.flush()
        client.stdout_until("Discovery started")
        p = self.scan(["--key", KEY, "--json"])
        path = self.standin.discover(DEV1, FOREIGN)
        client.stdout_until(f"Device {DEV1} {DEV1.replace(':', '-')}")  # [NEW], with its alias
        self.standin.advertise(path, ours(SOLAR), rssi=-52)
        company, data, after = bluetoothctl_manufacturer_data(client, DEV1)
        self.assertEqual((company, data), (COMPANY, bytes.fromhex(SOLAR[4:])))
        if f"Device {DEV1} RSSI: -52" not in after:
            client.stdout_until(f"Device {DEV1} RSSI: -52")
        record = json.loads(p.stdout_line())
        self.assertEqual((record["address"], record["rssi_dbm"], record["battery_voltage_v"]), (DEV1, -52, 13.24))
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)
        client.proc.stdin.write("scan off\nquit\n")
        client.proc.stdin.flush()
        status, printed, _ = client.finish()
        self.assertEqual(status, 0)
        # What bluetoothctl printed, piped to decode as it is (prompts, terminal
        # codes, its other events): ours decodes, the rest is no error.
        rc, out, err = cli_support.run(["decode", "--key", KEY, "--json"], stdin="\n".join(printed) + "\n")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([(r["address"], r["battery_voltage_v"]) for r in cli_support.json_lines(out)], [(DEV1, 13.24)])

    def test_bleak_receives_what_the_tool_decodes(self):
        bleak = subprocess.Popen([bluez_bus.PYTHON, "-c", BLEAK_SCANNER], env=self.bus.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        def end_bleak():
            bleak.kill()
            bleak.wait(timeout=bluez_bus.TIMEOUT)
            for stream in (bleak.stdin, bleak.stdout, bleak.stderr):
                stream.close()
        self.addCleanup(end_bleak)
        self.assertEqual(bleak.stdout.readline().strip(), "started", bleak.stderr.read() if bleak.poll() else "")
        p = self.scan(["--key", KEY, "--json", "--raw"])
        path = self.standin.discover(DEV1, ours(SOLAR))
        self.standin.advertise(path, ours(BATMON), rssi=-50)
        seen = [json.loads(bleak.stdout.readline()) for _ in range(2)]
        self.assertEqual(seen, [{"address": DEV1, "data": {str(COMPANY): SOLAR[4:]}},
                                {"address": DEV1, "data": {str(COMPANY): BATMON[4:]}}])
        # The tool decodes exactly those bytes: `decode` of the same hex agrees.
        for adv, rssi in ((SOLAR, -60), (BATMON, -50)):
            from_scan = json.loads(p.stdout_line())
            _, out, _ = cli_support.run(["decode", "--key", KEY, "--json", "--raw", DEV1, adv])
            from_text = json.loads(out)
            # What only a scan knows, then the rest field by field.
            self.assertEqual((from_scan.pop("address_type"), from_scan.pop("rssi_dbm"), from_scan.pop("adapter")),
                             ("public", rssi, "hci0"))
            for record in (from_scan, from_text):
                record.pop("line")
                record.pop("time", None)
            self.assertEqual(from_scan, from_text)
        status, _, err = self.stop(p)
        self.assertEqual(status, 0, err)
        bleak.stdin.close()
        self.assertEqual(bleak.wait(timeout=bluez_bus.TIMEOUT), 0, bleak.stderr.read())


# bluetoothctl colours its lines and marks the prompt for readline.
TERMINAL_CODES = re.compile(r"\x1b\[[0-9;]*[A-Za-z]|[\x01\x02]")


def bluetoothctl_manufacturer_data(client, address):
    """Reads bluetoothctl's report of a device's new ManufacturerData:
    (company, bytes) from its Key line and the hex dump after the Value
    line, and the line after the dump."""
    key = TERMINAL_CODES.sub("", client.stdout_until(f"Device {address} ManufacturerData Key: "))
    company = int(key.rsplit(" ", 1)[1], 16)
    client.stdout_until(f"Device {address} ManufacturerData Value:")
    data = b""
    while True:
        line = TERMINAL_CODES.sub("", client.stdout_line())
        if line.startswith("[bluetooth]") or not line.strip():
            continue  # the prompt between lines; without TERM readline also redraws blanks
        dump = re.match(r"^  ((?:[0-9a-f]{2} ){1,16})", line)
        if dump is None:
            return company, data, line
        data += bytes.fromhex(dump.group(1))


def unavailable():
    """Why these tests cannot run here, or None."""
    missing = bluez_bus.missing_programs()
    if "SecondClient" in sys.argv[2:]:
        if subprocess.run([bluez_bus.PYTHON, "-c", "import bleak"], capture_output=True).returncode != 0:
            missing.append("python3-bleak")
        if shutil.which("bluetoothctl") is None:
            missing.append("bluez (bluetoothctl)")
    if missing:
        return "missing: " + ", ".join(missing)
    probe = subprocess.run([TOOL, "scan", "--help"], capture_output=True, text=True)
    if "not in this build" in probe.stdout:
        return "the tool was built without live scanning (libsystemd-dev)"
    return None


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    TOOL = os.path.abspath(sys.argv[1])
    cli_support.TOOL = TOOL
    reason = unavailable()
    if reason is not None:
        if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1":
            sys.exit(f"test_scan: {reason} (OSTRELBLE_TESTS_REQUIRE_ALL=1)")
        print(f"test_scan: skipped, {reason}")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
