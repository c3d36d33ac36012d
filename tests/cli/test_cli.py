#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of the ostrelble command-line tool, run against the built binary.

Usage: test_cli.py TOOL [TestClass ...]
Set OSTRELBLE_UPDATE_GOLDEN=1 to rewrite the golden files from TOOL; review
the diff by hand before committing it.

Every run goes through run(), which also checks that no key text ever
appears on standard output or standard error.
"""
import csv
import io
import json
import os
import platform
import select
import stat
import shutil
import subprocess
import sys
import tempfile
import unittest

from cli_support import (BATMON, DATA, DEV1, DEV2, DEV3, GOLDEN, KEY, KEY2, KEY_LATE_WRONG, KQ, SOLAR,
                         SOLAR2, UNNAMED, json_lines, main, owner_only, run)
import cli_support


class GoldenFiles(unittest.TestCase):
    """The self-check's references in every output form."""

    FORMS = [
        ("references.txt", [], "references.text"),
        ("references.txt", ["--json"], "references.jsonl"),
        ("references.txt", ["--csv"], "references.csv"),
        ("references.txt", ["--raw"], "references.raw.text"),
    ]

    def test_every_form_matches_its_golden_file(self):
        with open(os.path.join(DATA, "references.txt"), "rb") as f:
            refs = f.read()
        for _, flags, golden in self.FORMS:
            with self.subTest(golden=golden):
                rc, out, err = run(["decode", "--key", KEY] + flags, stdin=refs)
                # Line 9 is the record type without a decoder; line 8's state
                # 14 has no name.
                self.assertEqual(rc, 1)
                self.assertEqual(err.splitlines(), [
                    "ostrelble: warning: the key may be wrong: state 14 has no name",
                    "line 9: unsupported type: record type 7 (kq device)" + (
                        ", payload 000102030405060708090a0b0c0d0e0f1011121314" if "--raw" in flags else ""),
                    'ostrelble: 1 reading that cannot be right, marked "plausible": false (the key may be wrong)'])
                path = os.path.join(GOLDEN, golden)
                if os.environ.get("OSTRELBLE_UPDATE_GOLDEN") == "1":
                    with open(path, "w", encoding="utf-8", newline="") as f:
                        f.write(out)
                with open(path, encoding="utf-8", newline="") as f:
                    self.assertEqual(out, f.read())


class ReferenceValues(unittest.TestCase):
    """Values against the self-check's own expectations, not against the tool."""

    EXPECTED = {
        # line in references.txt: the self-check's expectations
        2: {"type": 1, "model_id": 0xA060, "nonce": 0x1234, "state": 3, "state_name": "bulk",
            "error": 0, "battery_voltage_v": 13.24, "battery_current_a": 5.4,
            "yield_today_wh": 1200, "pv_power_w": 340, "load_current_a": None},
        # Whole numbers in the shortest form: 25 and -50, not 25.0 and -50.0.
        3: {"type": 2, "remaining_minutes": 600, "voltage_v": 12.8, "alarm": 5, "aux_mode": 2,
            "temperature_c": 25, "aux_voltage_v": None, "current_a": -2.5,
            "consumed_ah": -50, "soc_percent": 85.5},
        4: {"type": 3, "state": 9, "battery_voltage_v": 25.86, "battery_current_a": -12.34,
            "ac_power_w": -230, "alarms": 8},
        6: {"type": 4, "state": 5, "input_voltage_v": 25.3, "output_voltage_v": 13.31,
            "output_current_a": 7.65, "nonce": 0xFFFF},
        7: {"type": 8, "state": 4, "voltage1_v": 14.4, "current1_a": 10, "voltage2_v": None,
            "current2_a": None, "voltage3_v": None, "current3_a": None, "temperature_c": 35,
            "ac_current_a": 1.2},
        8: {"type": 3, "record_type": 11, "record_type_name": "combi hx", "battery_voltage_v": 25.86},
    }

    def test_json_holds_the_expected_values_exactly(self):
        with open(os.path.join(DATA, "references.txt"), "rb") as f:
            _, out, _ = run(["decode", "--key", KEY, "--json"], stdin=f.read())
        records = {r["line"]: r for r in json_lines(out)}
        self.assertEqual(sorted(records), sorted(self.EXPECTED))
        for line, fields in self.EXPECTED.items():
            for name, value in fields.items():
                with self.subTest(line=line, field=name):
                    # Exact: the JSON must carry 13.24, not 13.239999771118164.
                    self.assertEqual(records[line][name], value)
                    self.assertIs(type(records[line][name]), type(value))
        self.assertIn('"battery_voltage_v":13.24,', out)
        self.assertIn('"consumed_ah":-50,', out)

    def test_a_name_the_library_lacks_is_null_or_empty_never_n_a(self):
        # n/a is the device's word for a reading it has not got; a state or
        # error without a name is not that.
        _, out, _ = run(["decode", "--key", KEY, "--json", UNNAMED])
        rec = json_lines(out)[0]
        self.assertEqual((rec["state"], rec["state_name"], rec["error"], rec["error_name"], rec["load_current_a"]),
                         (14, None, 27, None, None))
        _, out, _ = run(["decode", "--key", KEY, "--csv", UNNAMED])
        header, row = (line.split(",") for line in out.splitlines())
        cells = dict(zip(header, row))
        self.assertEqual((cells["state"], cells["state_name"], cells["error"], cells["error_name"],
                          cells["load_current_a"]), ("14", "", "27", "", "n/a"))
        _, out, _ = run(["decode", "--key", KEY, UNNAMED])
        self.assertIn("  state 14  error 27  ", out)

    def test_raw_payload_is_the_aes_ctr_plaintext(self):
        try:
            import cryptography  # noqa: F401
        except ImportError:
            self.skipTest("python3-cryptography is not installed")
        sys.path.insert(0, os.path.join(cli_support.HERE, "..", "common"))
        from advertisement import payload
        for adv in (SOLAR, BATMON):
            plain = payload(bytes.fromhex(adv), bytes.fromhex(KEY), 31)
            _, out, _ = run(["decode", "--key", KEY, "--json", "--raw", adv])
            self.assertEqual(json_lines(out)[0]["payload"], plain.hex())
        # Unsupported devices: the payload is what a user sends in.
        plain = payload(bytes.fromhex(KQ), bytes.fromhex(KEY))
        rc, out, err = run(["decode", "--key", KEY, "--raw", KQ])
        self.assertEqual((rc, out), (1, ""))
        self.assertIn("payload " + plain.hex(), err)


class ReadableLine(unittest.TestCase):
    """The default line: where it came from, then every value with its name."""

    # Each state code and the one word for it, as Home Assistant's enum
    # options have them; the library's own short names are its display names.
    STATE_WORDS = [(0, "off"), (1, "low power"), (2, "fault"), (3, "bulk"), (4, "absorption"), (5, "float"),
                   (6, "storage"), (7, "equalize"), (9, "inverting"), (11, "power supply"),
                   (252, "external control")]

    def test_every_output_names_a_state_with_the_same_word(self):
        # The solar reference with another state: its first ciphertext byte
        # XORed with the reference's state (3) and the new one.
        first = int(SOLAR[20:22], 16)
        ads = [SOLAR[:20] + f"{first ^ 3 ^ code:02x}" + SOLAR[22:] for code, _ in self.STATE_WORDS]
        words = [word for _, word in self.STATE_WORDS]
        _, out, err = run(["decode", "--key", KEY] + ads)
        self.assertEqual(err, "")
        self.assertEqual([line.split("  ")[2] for line in out.splitlines()], [f"state {w}" for w in words])
        _, out, _ = run(["decode", "--key", KEY, "--json"] + ads)
        self.assertEqual([r["state_name"] for r in json_lines(out)], words)
        _, out, _ = run(["decode", "--key", KEY, "--csv"] + ads)
        self.assertEqual([r["state_name"] for r in csv.DictReader(io.StringIO(out))], words)

    def test_each_line_says_where_it_came_from_as_stderr_does(self):
        rc, out, err = run(["decode", "--key", KEY], stdin=f"{SOLAR}\n{KQ}\n{DEV1} {BATMON}\n")
        self.assertEqual(rc, 1)
        self.assertEqual([line.split("  ")[:3] for line in out.splitlines()],
                         [["line 1", "solar charger", "state bulk"], ["line 3", DEV1, "battery monitor"]])
        self.assertTrue(err.startswith("line 2: unsupported type"), err)
        _, out, err = run(["decode", "--key", KEY, SOLAR, DEV2, BATMON, "e1 02"])
        self.assertEqual([line.split("  ")[:2] for line in out.splitlines()],
                         [["argument 1", "solar charger"], ["argument 3", DEV2]])
        self.assertEqual(err, "argument 4: truncated\n")

    def test_every_value_is_named(self):
        with open(os.path.join(DATA, "references.txt"), "rb") as f:
            _, out, _ = run(["decode", "--key", KEY], stdin=f.read())
        self.assertIn("  consumed -50.0 Ah  remaining 600 min  ", out)
        families = ("solar charger", "battery monitor", "inverter", "dc-dc converter", "ac charger", "combi hx")
        for line in out.splitlines():
            parts = line.split("  ")
            with self.subTest(line=parts[0]):
                self.assertRegex(parts[0], r"^line \d+$")
                rest = parts[2:] if parts[1] in families else parts[3:]
                self.assertIn(parts[1] if parts[1] in families else parts[2], families)
                for value in rest:
                    # a name, then the value: "battery 13.24 V", "state 14", "load n/a"
                    self.assertRegex(value, r"^[a-z][a-z0-9]* \S", value)


class InputForms(unittest.TestCase):
    """The same advertisement written the ways scanners print it."""

    SOLAR_BYTES = bytes.fromhex(SOLAR)
    FORMS = [
        ("manufacturer data", SOLAR),
        ("upper case, 0x and spaces", " ".join("0x%02X" % b for b in SOLAR_BYTES)),
        ("colons", ":".join("%02x" % b for b in SOLAR_BYTES)),
        ("dashes and a CR line end", "-".join("%02x" % b for b in SOLAR_BYTES) + "\r"),
        ("one 0x for the whole text", "0x" + SOLAR.upper()),
        ("advertising data: flags, then ours", "020106" + "20ff" + SOLAR),
        ("advertising data: a foreign maker first", "0303aafe" + "05ff4c000215" + "20ff" + SOLAR),
        ("advertising data, zero-padded", "20ff" + SOLAR + "0000"),
        ("tabs and a trailing comment", "\t" + SOLAR + "\t# solar charger"),
    ]

    def test_every_form_gives_the_same_record(self):
        lines = [text for _, text in self.FORMS] + [DEV1 + " " + text for _, text in self.FORMS]
        rc, out, err = run(["decode", "--key", KEY, "--json"], stdin="\n".join(lines) + "\n")
        self.assertEqual((rc, err), (0, ""))
        records = json_lines(out)
        self.assertEqual(len(records), len(lines))
        for i, rec in enumerate(records):
            with self.subTest(form=self.FORMS[i % len(self.FORMS)][0], address=i >= len(self.FORMS)):
                self.assertEqual(rec["line"], i + 1)
                self.assertEqual(rec["address"], DEV1 if i >= len(self.FORMS) else None)
                self.assertEqual((rec["type"], rec["nonce"], rec["battery_voltage_v"]), (1, 0x1234, 13.24))

    # The forms people paste from other tools, and what the tool says of
    # those it cannot read alone. The bytes literals come from Python's own
    # repr, as bleak and Home Assistant print their manufacturer_data.
    DATA = bytes.fromhex(SOLAR[4:])  # after the company id
    HEX = SOLAR[4:]
    PASTED = [
        # (what it is, --form, the line, DEV1 in the reading or None, error or None)
        ("bleak/Home Assistant dict", None, repr({737: DATA}), None, None),
        ("bleak's line, after the device", None,
         f"{DEV1}: AdvertisementData(manufacturer_data={repr({737: DATA})}, rssi=-60)", DEV1, None),
        ("a dict of two companies", None, repr({76: b"\x02\x15", 737: DATA}), None, None),
        ("a dict with a quoted company and hex", None, '{"737": "%s"}' % HEX, None, None),
        ("company as a number, then the data", None, "0x02E1 0x" + HEX.upper(), None, None),
        ("company as a number, bytes spaced", None, f"{DEV1} 0x02e1 " + DATA.hex(" "),
         DEV1, None),
        ("hex in angle brackets", None, "<" + bytes.fromhex(SOLAR).hex(" ", -4) + ">", None, None),
        ("length and bytes", None, "{length = 31, bytes = 0x%s}" % SOLAR, None, None),
        ("a labelled company", None, "Company: Reserved ID <0x02E1> 0x" + HEX.upper(), None, None),
        ("forced: data without the company id", "mfr-no-company", HEX, None, None),
        ("forced: advertising data", "ad", "0201062" + "0ff" + SOLAR, None, None),
        ("data without the company id", None, HEX, None,
         "not ostrel (company 0x6010): it starts with 10, as ostrel data does after the company id (Home "
         "Assistant and bleak hand it over so); put e1 02 in front or give --form mfr-no-company"),
        ("company high byte first", None, "02e1" + HEX, None,
         "not ostrel (company 0xE102): it starts 02 e1, the company 0x02E1 high byte first; write it as on the "
         "air, e1 02 ..., or as a number before the data: 0x02E1 0x10..."),
        ("shortened by the app", None, "{length = 31, bytes = 0xe1021060 a0000134 ... 591946}", None,
         "the data is shortened ('...'): copy it whole, or give it in hex"),
        ("a dict whose bytes hold # and quotes", None, repr({76: b"#'\"" + bytes(20)}), None,
         "not ostrel (company 0x004C)"),
        ("a labelled company without data", None, "Company: <0x02E1>", None, "company 0x02E1 without data after it"),
        ("forced: the company as bytes", "mfr", "0x02E1 0x" + HEX, None, "not ostrel (company 0xE102)"),
        ("forced: advertising data that is none", "ad", SOLAR, None,
         "not advertising data: a structure runs past the end (--form ad)"),
    ]

    def test_pasted_forms_are_read_or_refused_with_how_to_write_them(self):
        for form in sorted({row[1] or "" for row in self.PASTED}):
            rows = [row for row in self.PASTED if (row[1] or "") == form]
            args = ["decode", "--key", KEY, "--json"] + (["--form", form] if form else [])
            rc, out, err = run(args, stdin="\n".join(row[2] for row in rows) + "\n")
            records = {r["line"]: r for r in json_lines(out)}
            errors = dict(line.split(": ", 1) for line in err.splitlines())
            for number, (what, _, text, device, message) in enumerate(rows, 1):
                with self.subTest(form=what, text=text):
                    if message is None:
                        self.assertNotIn(f"line {number}", errors)
                        self.assertEqual((records[number]["battery_voltage_v"], records[number]["address"]),
                                         (13.24, device))
                    else:
                        self.assertNotIn(number, records)
                        self.assertEqual(errors[f"line {number}"], message)
            self.assertEqual(rc, 1 if any(row[4] for row in rows) else 0, err)

    def test_bluetoothctl_output_is_read_across_lines(self):
        # bluetoothctl's hex dump: 16 bytes a line, then the ASCII column; a
        # prompt with terminal codes, other events and info's block between.
        def dump(data):
            lines = []
            for i in range(0, len(data), 16):
                chunk = data[i:i + 16]
                text = "".join(chr(b) if 32 <= b < 127 else "." for b in chunk)
                lines.append("  " + " ".join("%02x" % b for b in chunk).ljust(48) + " " + text)
            return lines
        prompt = "\x01\x1b[0;94m\x02[bluetooth]\x01\x1b[0m\x02# "
        text = ([prompt + f"[NEW] Device {DEV1} {DEV1.replace(':', '-')}",
                 f"[CHG] Device {DEV1} RSSI: -60",
                 f"[CHG] Device {DEV2} ManufacturerData Key: 0x004c",
                 f"[CHG] Device {DEV2} ManufacturerData Value:"] + dump(bytes.fromhex("0215a1b2c3d4e5f60718293a4b5c6d7e8f")) +
                [prompt + f"[CHG] Device {DEV1} ManufacturerData.Key: 0x02e1",
                 f"[CHG] Device {DEV1} ManufacturerData.Value:"] + dump(self.DATA) +
                [f"Device {DEV2} (public)", "\tName: shed", "\tManufacturerData Key: 0x02e1",
                 "\tManufacturerData Value:"] + dump(bytes.fromhex(BATMON[4:])) + ["\tRSSI: -50", prompt])
        # Without a terminal type (TERM unset or dumb) readline redraws the
        # prompt after each line and blanks it with spaces on a line of its own.
        blanked = [x for line in text for x in (line, "\x1b[0;94m[bluetooth]\x1b[0m# ", " " * 24)]
        for terminal, lines in (("a terminal type", text), ("none", blanked)):
            with self.subTest(terminal=terminal):
                rc, out, err = run(["decode", "--key", KEY, "--json"], stdin="\n".join(lines) + "\n")
                self.assertEqual((rc, err), (0, "ostrelble: 1 skipped: 1 other companies\n"))
                values = [n for n, line in enumerate(lines, 1) if line.endswith("ManufacturerData.Value:")
                          or line == "\tManufacturerData Value:"]
                self.assertEqual([(r["line"], r["address"], r["type"]) for r in json_lines(out)],
                                 [(values[0], DEV1, 1), (values[1], DEV2, 2)])  # the Value lines

    def test_arguments_are_advertisements_and_an_address_argument_joins_the_next(self):
        rc, out, err = run(["decode", "--key", KEY, "--json", SOLAR, DEV2, BATMON, "e1 02 10"])
        self.assertEqual(rc, 1)
        records = json_lines(out)
        self.assertEqual([(r["line"], r["address"], r["type"]) for r in records],
                         [(1, None, 1), (3, DEV2, 2)])
        self.assertEqual(err, "argument 4: truncated\n")


class KeyFiles(unittest.TestCase):
    """Keys tied to devices: the right key per address, never a guess."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def key_file(self, text, mode=0o600):
        return owner_only(os.path.join(self.dir.name, "keys"), text, mode)

    def test_thousands_of_devices_each_find_their_own_key(self):
        # Each device's key and name are looked up together: a wrong entry
        # shows as another device's name, a lost one as "no key".
        devices = [f"C1:00:00:{i >> 16:02X}:{(i >> 8) & 0xFF:02X}:{i & 0xFF:02X}" for i in range(3000)]
        keys = self.key_file("".join(f"{d} {KEY} device {i}\n" for i, d in enumerate(devices)))
        asked = list(range(0, 3000, 7)) + [2999]
        lines = [f"{devices[i]} {SOLAR}" for i in asked] + [f"C1:00:00:01:00:00 {SOLAR}"]
        rc, out, err = run(["decode", "--keys", keys, "--json"], stdin="\n".join(lines) + "\n")
        self.assertEqual(rc, 1)
        self.assertEqual([(r["address"], r["name"]) for r in json_lines(out)],
                         [(devices[i], f"device {i}") for i in asked])
        self.assertEqual(err.splitlines(), [f"line {len(lines)}: no key for C1:00:00:01:00:00"])

    def test_each_device_is_decoded_with_its_own_key(self):
        keys = self.key_file(f"# installation\n{DEV1} {KEY}\n\n{DEV2}   {KEY2.upper()}  # van\n")
        lines = [f"{DEV1} {SOLAR}", f"{DEV2} {SOLAR2}", f"{DEV2} {SOLAR}", f"{DEV3} {SOLAR}", SOLAR,
                 f"{DEV1.lower()} {SOLAR}"]
        rc, out, err = run(["decode", "--keys", keys, "--json"], stdin="\n".join(lines) + "\n")
        self.assertEqual(rc, 1)
        got = [(r["line"], r["address"], r["state_name"], r["battery_voltage_v"], r["load_current_a"])
               for r in json_lines(out)]
        self.assertEqual(got, [(1, DEV1, "bulk", 13.24, None), (2, DEV2, "float", 26.48, 5.0),
                               (6, DEV1, "bulk", 13.24, None)])
        self.assertEqual(err.splitlines(), [
            f"line 3: {DEV2}: key mismatch",  # device 2's key only, never device 1's
            f"line 4: no key for {DEV3}",
            "line 5: no key for a line without a device address",
        ])

    def test_key_sources_and_their_precedence(self):
        keys = self.key_file(f"{DEV1} {KEY2}\n")
        cases = [
            # (what it shows, arguments, environment, line, expected volts or error)
            ("a key without address serves every line when no device has one",
             ["--key", KEY], {}, f"{DEV3} {SOLAR}", 13.24),
            ("OSTRELBLE_KEY alone", [], {"OSTRELBLE_KEY": KEY}, SOLAR, 13.24),
            ("OSTRELBLE_KEY tied to a device", [], {"OSTRELBLE_KEY": f"{DEV2}={KEY2}"}, f"{DEV2} {SOLAR2}", 26.48),
            ("--key replaces OSTRELBLE_KEY", ["--key", KEY], {"OSTRELBLE_KEY": KEY2}, SOLAR, 13.24),
            ("--key ADDRESS=KEY replaces the key file's entry",
             ["--keys", keys, f"--key={DEV1}={KEY}"], {}, f"{DEV1} {SOLAR}", 13.24),
            ("the key without address still serves lines without address beside device keys",
             ["--keys", keys, "--key", KEY], {}, SOLAR, 13.24),
            ("but not a device that has no key of its own",
             ["--keys", keys, "--key", KEY], {}, f"{DEV3} {SOLAR}", f"line 1: no key for {DEV3}"),
        ]
        for what, args, env, line, expected in cases:
            with self.subTest(what):
                rc, out, err = run(["decode", "--json"] + args, stdin=line + "\n", env=env)
                if isinstance(expected, float):
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(json_lines(out)[0]["battery_voltage_v"], expected)
                else:
                    self.assertEqual((rc, out, err), (1, "", expected + "\n"))

    def test_a_key_file_readable_or_writable_by_others_is_decoded_with_a_warning(self):
        for mode, warning in ((0o600, None), (0o400, None), (0o640, "readable"), (0o604, "readable"),
                              (0o620, "writable (anyone there can change the keys)"),
                              (0o602, "writable (anyone there can change the keys)"),
                              (0o666, "readable and writable")):
            with self.subTest(mode=oct(mode)):
                keys = self.key_file(f"{DEV1} {KEY}\n", mode)
                rc, out, err = run(["decode", "--keys", keys, f"{DEV1} {SOLAR}"])
                self.assertEqual(rc, 0)
                self.assertIn("13.24 V", out)
                self.assertEqual(err, f"ostrelble: warning: key file {keys} is {warning} by group or others; "
                                      "chmod 600 it\n" if warning else "")


class BadInput(unittest.TestCase):
    """Each bad line gets one message with its number; the rest still decode."""

    ROWS = [
        # (input line as bytes, the message for it)
        (b"e1 02 10 0", "odd number of hex digits: the last one, at column 10, has no pair"),
        # a digit missing at the end of one long group: its end, not its start
        (b"e1021060a000013", "odd number of hex digits: the last one, at column 15, has no pair"),
        (b"0xe10", "odd number of hex digits: the last one, at column 5, has no pair"),
        (b"e10210zz60a0", "non-hex character 'z' at column 7"),
        (b"e1 02 10 60 a0 00 01", "truncated"),
        (("4c00" + SOLAR[4:]).encode(), "not ostrel (company 0x004C)"),
        (("1eff4c00" + SOLAR[4:58]).encode(), "not ostrel (company 0x004C)"),
        (("e10201" + SOLAR[6:]).encode(), "not product adv"),
        (b"020106", "no manufacturer-specific data in the advertising data"),
        (b"0x", "no hex digits after 0x at column 1"),
        (b"e1\x0002", "non-hex character \\x00 at column 3"),
        (bytes(range(0x80, 0x100)), "non-hex character \\x80 at column 1"),
        (b"f" * 100000, "line too long (over 16384 characters)"),
        (KQ.encode(), "unsupported type: record type 7 (kq device)"),
    ]

    def test_every_bad_line_is_reported_and_decoding_goes_on(self):
        rows = self.ROWS
        stream = []
        expected = []
        for data, msg in rows:
            stream.append(data)
            expected.append(f"line {len(stream)}: {msg}")
            stream.append(SOLAR.encode())  # a good line after each bad one
        stream.append(b"\x00\xff\xfe" * 1000 + b"\x00")  # binary garbage as the last line, no newline
        expected.append(f"line {len(stream)}: non-hex character \\x00 at column 1")
        rc, out, err = run(["decode", "--key", KEY], stdin=b"\n".join(stream))
        self.assertEqual(rc, 1)
        self.assertEqual(err.splitlines(), expected)
        self.assertEqual(out.count("13.24 V"), len(rows))

    def test_an_argument_without_an_advertisement_is_an_error(self):
        # An argument is given to be decoded; standard input may hold blank
        # lines and comments between advertisements.
        for arg in ("", "   ", "# x", "\t# solar charger"):
            with self.subTest(arg=arg):
                rc, out, err = run(["decode", "--key", KEY, arg, SOLAR])
                self.assertEqual((rc, err), (1, "argument 1: no advertisement in the argument\n"))
                self.assertIn("13.24 V", out)
        rc, out, err = run(["decode", "--key", KEY, SOLAR, DEV1])
        self.assertEqual((rc, err), (1, "argument 2: a device address without an advertisement after it\n"))
        rc, out, err = run(["decode", "--key", KEY], stdin=f"\n   \n# x\n{SOLAR}  # ok\n\t\n\r\n")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.count("13.24 V"), 1)

    def test_a_wrong_key_is_reported_per_line(self):
        wrong_first_byte = "00" + KEY[2:]
        rc, out, err = run(["decode", "--key", wrong_first_byte], stdin=f"{SOLAR}\n{DEV1} {BATMON}\n")
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err.splitlines(), ["line 1: key mismatch", f"line 2: {DEV1}: key mismatch"])
        # The key-check byte agrees, the rest does not: decodes to noise, not
        # a crash, and the noise is marked, and said once for the device.
        rc, out, err = run(["decode", "--key", KEY_LATE_WRONG, "--json", f"{DEV1} {SOLAR}", f"{DEV1} {SOLAR}"])
        readings = json_lines(out)
        # Decoded and written, so no failure: the library's own reference of
        # state 14 is such a reading.
        self.assertEqual((rc, [r["type"] for r in readings], [r["plausible"] for r in readings]), (0, [1, 1], [False] * 2))
        self.assertEqual(err.splitlines(), [
            f"ostrelble: warning: the key for {DEV1} may be wrong: state {readings[0]['state']} has no name",
            'ostrelble: 2 readings that cannot be right, marked "plausible": false (the key may be wrong)'])
        # A reading that can be right has no such key.
        rc, out, err = run(["decode", "--key", KEY, "--json", SOLAR])
        self.assertEqual((rc, err, "plausible" in json_lines(out)[0]), (0, "", False))

    def test_a_failure_is_said_once_per_device_and_cause_and_counted(self):
        wrong_first_byte = "00" + KEY[2:]
        lines = [f"{DEV1} {SOLAR}"] * 3 + [f"{DEV2} {SOLAR}"] * 2 + [f"{DEV1} {KQ}"] * 2 + [SOLAR] * 2
        args = ["decode", "--key", f"{DEV1}={KEY}", "--key", f"{DEV2}={wrong_first_byte}", "--key", wrong_first_byte]
        rc, out, err = run(args, stdin="\n".join(lines) + "\n")
        self.assertEqual((rc, out.count("13.24 V")), (1, 3))
        self.assertEqual(err.splitlines(), [
            f"line 4: {DEV2}: key mismatch",
            f"line 6: {DEV1}: unsupported type: record type 7 (kq device)",
            "line 8: key mismatch",  # no device to say it once for: each line
            "line 9: key mismatch",
            "ostrelble: 6 failed: 4 key mismatch, 2 unsupported type: record type 7 (kq device) "
            "(each said once per device)"])
        # --verbose says each.
        rc, _, err = run(["decode", "--verbose"] + args[1:], stdin="\n".join(lines) + "\n")
        self.assertEqual((err.count(f"{DEV2}: key mismatch"), err.count("(each said once")), (2, 0))


class UsageErrors(unittest.TestCase):
    """Exit status 2 with a message naming the problem, never the key."""

    def test_each_usage_error(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        bad_file = owner_only(os.path.join(tmp.name, "bad"), f"{DEV1} {KEY}\n{DEV2} {KEY[:-1]}\n")
        dup_file = owner_only(os.path.join(tmp.name, "dup"), f"{DEV1} {KEY}\n{DEV1.lower()} {KEY2}\n")
        cases = [
            (["decode", "--frobnicate", SOLAR], {}, "not expected: --frobnicate"),
            (["decode", f"--kye={KEY}", SOLAR], {}, "--kye=<redacted>"),
            (["frob"], {}, "not expected: frob"),
            ([], {}, "a command is required"),
            (["decode", "--json", "--csv", "--key", KEY, SOLAR], {}, "--json excludes --csv"),
            (["decode", SOLAR], {}, "no key: give --key"),
            (["decode", "--key", KEY[:-1], SOLAR], {}, "--key: the key needs 32 hex digits, has 31"),
            (["decode", "--key", KEY + "0", SOLAR], {}, "--key: the key needs 32 hex digits, has 33"),
            (["decode", "--key", KEY[:5] + "g" + KEY[6:], SOLAR], {}, "--key: the key has a non-hex character at position 6"),
            (["decode", "--key", f"AA:BB={KEY}", SOLAR], {}, "--key: the device address before '=' is not"),
            (["decode", "--key", f"{DEV1}={KEY[:-1]}", SOLAR], {}, f"--key for {DEV1}: the key needs 32 hex digits"),
            (["decode", "--key", KEY, "--key", KEY2, SOLAR], {}, "more than one key without a device address"),
            (["decode", SOLAR], {"OSTRELBLE_KEY": KEY + "0"}, "OSTRELBLE_KEY: the key needs 32 hex digits, has 33"),
            (["decode", "--keys", os.path.join(tmp.name, "missing"), SOLAR], {}, "cannot read key file"),
            (["decode", "--keys", tmp.name, SOLAR], {}, "cannot read key file"),
            (["decode", "--keys", bad_file, SOLAR], {}, f"key file {bad_file} line 2: the key needs 32 hex digits"),
            (["decode", "--keys", dup_file, SOLAR], {}, f"line 2: {DEV1} already has a key on line 1"),
            (["decode", "--keys"], {}, "--keys"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                rc, out, err = run(args, env=env)
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, "")
                self.assertIn(message, err)

    def test_unreadable_key_file(self):
        if os.geteuid() == 0:
            self.skipTest("root reads any file")
        path = os.path.join(tempfile.mkdtemp(), "keys")
        with open(path, "w") as f:
            f.write(f"{DEV1} {KEY}\n")
        os.chmod(path, 0)
        rc, _, err = run(["decode", "--keys", path, SOLAR])
        self.assertEqual(rc, 2)
        self.assertIn("Permission denied", err)


class Streaming(unittest.TestCase):
    """A result leaves the tool as soon as its line is read."""

    def test_each_line_is_answered_before_the_next_arrives(self):
        proc = subprocess.Popen([cli_support.TOOL, "decode", "--json"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=dict(os.environ, OSTRELBLE_KEY=KEY))
        try:
            for adv, volts in ((SOLAR, 13.24), (BATMON, 12.8)):
                proc.stdin.write((adv + "\n").encode())
                proc.stdin.flush()
                ready, _, _ = select.select([proc.stdout], [], [], 20)
                self.assertTrue(ready, "no output before the next line")
                rec = json.loads(proc.stdout.readline())
                self.assertEqual(rec.get("battery_voltage_v", rec.get("voltage_v")), volts)
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=20), 0)
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()


class Cipher(unittest.TestCase):
    """The tool decrypts with the CPU's AES instructions where it has them."""

    def expected(self):
        # The CPU's own word, not the library's check of it.
        machine = platform.machine()
        native = {"x86_64": 62, "aarch64": 183}.get(machine)  # ELF e_machine
        with open(cli_support.TOOL, "rb") as f:
            header = f.read(20)
        if native is None or header[:4] != b"\x7fELF" or int.from_bytes(header[18:20], "little") != native:
            self.skipTest(f"no independent AES check for this tool on {machine}")
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            lines = f.read().splitlines()
        label = "flags" if machine == "x86_64" else "Features"
        words = set()
        for line in lines:
            if line.split(":")[0].strip() == label:
                words = set(line.split(":", 1)[1].split())
                break
        has = "aes" in words and (machine != "x86_64" or "sse4_1" in words)
        return "the CPU's AES instructions" if has else "portable software AES"

    def test_the_fastest_cipher_is_installed_and_said(self):
        expected = self.expected()
        rc, out, err = run(["decode", "--verbose", "--key", KEY, SOLAR])
        self.assertEqual(rc, 0)
        self.assertIn("13.24 V", out)
        self.assertEqual(err, f"ostrelble: decrypting with {expected}\n")
        rc, out, _ = run(["--version"])
        self.assertEqual((rc, out.splitlines()[1]), (0, f"decrypts with {expected}"))


class Devices(unittest.TestCase):
    """`devices` on a capture made with python3-cryptography: who is heard,
    how well, and whether a key fits, with no key needed."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        sys.path.insert(0, os.path.join(cli_support.HERE, "..", "common"))
        import advertisement
        import capture_writer as cw
        key, key2 = bytes.fromhex(KEY), bytes.fromhex(KEY2)
        solar = advertisement.advertisement(key, cli_support.SOLAR_PLAINTEXT)
        other = advertisement.advertisement(key2, cli_support.SOLAR_PLAINTEXT, nonce=0x0777, model_id=0xA042)
        kq = advertisement.advertisement(key, bytes(8), nonce=0x0001, record_type=7)
        reports = [(DEV1, 0, solar, -70), (DEV2, 1, other, -60), (DEV1, 0, solar, -50), (DEV3, 0, kq, -80),
                   ("AA:BB:CC:00:00:09", 0, bytes.fromhex("4c000215a1b2c3d4"), -40)]
        events = [(cli_support.T0 + i, cw.le_advertising_report([(0, atype, dev, cw.flags() + cw.manufacturer(
            int.from_bytes(mfr[:2], "little"), mfr[2:]), rssi)])) for i, (dev, atype, mfr, rssi) in enumerate(reports)]
        self.capture = os.path.join(self.dir.name, "capture.btsnoop")
        cw.write(self.capture, cw.hci_container("btsnoop-2001", events))

    def test_each_device_once_nearest_first_without_a_key(self):
        rc, out, err = run(["devices", "--file", self.capture])
        self.assertEqual((rc, err), (0, "ostrelble: 3 devices, 1 skipped: 1 other advertisers\n"))
        self.assertEqual(out.splitlines(), [
            f"{DEV1}  public  solar charger  model 0xA060  rssi -50 dBm  best -50 dBm  2 advertisements  no key",
            f"{DEV2}  random  solar charger  model 0xA042  rssi -60 dBm  best -60 dBm  1 advertisement  no key",
            f"{DEV3}  public  kq device  model 0xA060  rssi -80 dBm  best -80 dBm  1 advertisement  no key",
        ])

    def test_a_key_is_checked_against_the_key_check_byte_and_a_fitting_one_decodes(self):
        rc, out, err = run(["devices", "--file", self.capture, "--json", "--key", f"{DEV1}={KEY}",
                            "--key", f"{DEV2}={KEY}", "--key", f"{DEV3}={KEY}"])
        self.assertEqual(rc, 0, err)
        self.assertIn("3 devices, 2 with a matching key", err)
        by = {d["address"]: d for d in json_lines(out)}
        self.assertEqual((by[DEV1]["key"], by[DEV1]["advertisements"], by[DEV1]["rssi_dbm"], by[DEV1]["best_rssi_dbm"],
                          by[DEV1]["model_id"], by[DEV1]["record_type_name"]),
                         ("matches", 2, -50, -50, 0xA060, "solar charger"))
        self.assertEqual(by[DEV1]["reading"]["battery_voltage_v"], 13.24)
        self.assertEqual((by[DEV2]["key"], by[DEV2]["reading"]), ("mismatch", None))
        self.assertEqual((by[DEV3]["key"], by[DEV3]["reading"], by[DEV3]["reading_error"]),
                         ("matches", None, "unsupported type"))
        # The text form shows the reading as decode's line does.
        rc, out, _ = run(["devices", "--file", self.capture, "--key", f"{DEV1}={KEY}"])
        self.assertIn("2 advertisements  key check byte matches  state bulk  battery 13.24 V  current 5.4 A", out)
        # One wrong key in 256 passes the check byte: its reading is noise, and said to be.
        rc, out, _ = run(["devices", "--file", self.capture, "--key", f"{DEV1}={KEY_LATE_WRONG}"])
        line = out.splitlines()[0]
        self.assertRegex(line, r"key check byte matches  state \d+  .*  cannot be right \(state \d+ has no name\): "
                               r"the key may be wrong$")
        rc, out, _ = run(["devices", "--file", self.capture, "--key", f"{DEV1}={KEY_LATE_WRONG}", "--json"])
        self.assertEqual(json_lines(out)[0]["reading"]["plausible"], False)

    def test_the_key_template_is_a_key_file_once_filled_in(self):
        rc, out, err = run(["devices", "--file", self.capture, "--keys-template", "--key", f"{DEV1}={KEY}"])
        self.assertEqual(rc, 0, err)
        lines = [line for line in out.splitlines() if not line.startswith("#")]
        self.assertEqual([line.split()[:2] for line in lines], [[DEV1, "<key>"], [DEV2, "<key>"], [DEV3, "<key>"]])
        # Unfilled, it is refused; filled in, decode reads it and names the devices.
        path = os.path.join(self.dir.name, "keys")
        keys = iter([KEY, KEY2, KEY])
        filled = "".join(line if line.startswith("#") else line.replace("<key>", next(keys))
                         for line in out.splitlines(True))
        for text, status in ((out, 2), (filled, 1)):
            owner_only(path, text)
            rc, got, err = run(["decode", "--keys", path, "--file", self.capture, "--json"])
            self.assertEqual(rc, status, err)
        self.assertEqual([(r["address"], r["name"], r["battery_voltage_v"]) for r in json_lines(got)],
                         [(DEV1, "Solar charger 00:01", 13.24), (DEV2, "Solar charger 00:02", 13.24),
                          (DEV1, "Solar charger 00:01", 13.24)])
        self.assertIn(f"{DEV3}: unsupported type", err)

    def test_placeholder_names_are_unique_by_as_many_address_bytes_as_it_takes(self):
        sys.path.insert(0, os.path.join(cli_support.HERE, "..", "common"))
        import advertisement
        lines = os.path.join(self.dir.name, "lines.txt")
        solar = advertisement.advertisement(bytes.fromhex(KEY), cli_support.SOLAR_PLAINTEXT).hex()
        batmon = advertisement.advertisement(bytes.fromhex(KEY), bytes(16), record_type=2).hex()
        rows = [  # (address, record, the name it gets)
            ("AA:BB:CC:00:00:01", solar, "Solar charger CC:00:00:01"),
            ("11:22:33:00:00:01", solar, "Solar charger 33:00:00:01"),
            ("AA:BB:CC:00:00:02", solar, "Solar charger 00:02"),
            ("AA:BB:CC:00:01:02", batmon, "Battery monitor 01:02"),
            ("AA:BB:CC:00:02:02", batmon, "Battery monitor 02:02"),
        ]
        with open(lines, "w") as f:
            f.writelines(f"{a} {ad}\n" for a, ad, _ in rows)
        rc, out, err = run(["devices", "--file", lines, "--keys-template"])
        self.assertEqual(rc, 0, err)
        names = {line.split()[0]: line.split(" ", 2)[2].split("  #")[0] for line in out.splitlines()
                 if not line.startswith("#")}
        self.assertEqual(names, {a: name for a, _, name in rows})

    def test_the_key_template_of_a_filled_in_file_keeps_it_and_adds_the_new_devices(self):
        filled = f"# mine\n{DEV1}  {KEY}  Shed roof\n{DEV3} {KEY}  Solar charger 00:02"  # no newline at the end
        keys = owner_only(os.path.join(self.dir.name, "keys"), filled)
        new = os.path.join(self.dir.name, "keys.new")
        with open(new, "w") as f:  # not run(): the output is a key file, keys and all
            proc = subprocess.run([cli_support.TOOL, "devices", "--file", self.capture, "--keys", keys,
                                   "--keys-template"], stdout=f, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(new) as f:
            text = f.read()
        # The file's lines unchanged, then DEV2 alone, named apart from the file's DEV3.
        self.assertTrue(text.startswith(filled + "\n"), text)
        added = text[len(filled) + 1:].splitlines()
        self.assertEqual(len(added), 1, text)
        self.assertTrue(added[0].startswith(f"{DEV2} <key> Solar charger 00:00:02  # model 0xA042"), added)
        # Onto a terminal it would show the keys: refused.
        import pty
        leader, follower = pty.openpty()
        try:
            proc = subprocess.run([cli_support.TOOL, "devices", "--file", self.capture, "--keys", keys,
                                   "--keys-template"], stdout=follower, stderr=subprocess.PIPE, text=True, timeout=60)
        finally:
            os.close(follower)
            os.close(leader)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("not to a terminal", proc.stderr)

    def test_an_unreadable_file_is_named_without_the_nobody_heard_hint(self):
        missing = os.path.join(self.dir.name, "nope")
        rc, out, err = run(["devices", "--file", missing])
        self.assertEqual((rc, out, err), (2, "", f"{missing}: cannot open: No such file or directory\n"))
        # Devices heard in another file are still listed, and counted.
        rc, out, err = run(["devices", "--file", missing, "--file", self.capture])
        self.assertEqual((rc, len(out.splitlines())), (2, 3))
        self.assertIn("ostrelble: 3 devices", err)

    def test_the_benchmarks_capture_of_many_devices_lists_each(self):
        # Above 255 devices the address once took three digits a byte, and
        # above 88 the RSSI left the signed byte.
        sys.path.insert(0, os.path.join(cli_support.HERE, "..", "..", "bench"))
        import capture_bench
        cap, keys = os.path.join(self.dir.name, "bench.pcap"), os.path.join(self.dir.name, "keys")
        capture_bench.make_capture(cap, keys, 300, 300)
        rc, out, err = run(["devices", "--file", cap, "--json"])
        self.assertEqual(rc, 0, err)
        heard = json_lines(out)
        self.assertEqual(sorted(d["address"] for d in heard),
                         ["C1:00:00:00:%02X:%02X" % (d >> 8, d & 0xFF) for d in range(300)])
        self.assertTrue(all(-99 <= d["rssi_dbm"] <= -40 for d in heard), heard)
    def test_the_counts_and_words_are_decodes(self):
        # What is no advertisement of ours is counted as decode counts it:
        # other advertisers apart from packets that are no advertisement at
        # all (HCI commands and their answers, a sniffer's bad-CRC packets).
        import advertisement
        import capture_writer as cw
        ours = cw.flags() + cw.manufacturer(0x02E1, advertisement.advertisement(bytes.fromhex(KEY),
                                                                               cli_support.SOLAR_PLAINTEXT)[2:])
        beacon = cw.flags() + cw.manufacturer(0x004C, bytes.fromhex("0215a1b2c3d4"))
        t = cli_support.T0
        # HCI: 2 reports of ours, 3 of others, 40 commands and command completes.
        records = [(t, 3, cw.le_advertising_report([(0, 0, DEV1, ours, -50)])),
                   (t + 1, 3, cw.le_advertising_report([(0, 0, DEV2, beacon, -60), (0, 0, DEV3, beacon, -61)]))]
        for i in range(20):
            records += [(t + 10 + i, 2, bytes.fromhex("0c200201 00".replace(" ", ""))),
                        (t + 40 + i, 3, cw.hci_command_complete())]
        records += [(t + 90, 3, cw.le_advertising_report([(0, 0, DEV1, ours, -52), (0, 0, DEV2, beacon, -60)]))]
        hci = os.path.join(self.dir.name, "hci.btsnoop")
        cw.write(hci, cw.btsnoop_bytes(1001, records))
        # A sniffer: 2 packets of ours, 5 with a bad CRC (the sniffer's flag).
        good = [cw.nordic_272(cw.ll_advertising(0, DEV1, ours), -50, counter=i) for i in range(2)]
        bad = [bytearray(cw.nordic_272(cw.ll_advertising(0, DEV2, ours), -70, counter=10 + i)) for i in range(5)]
        for p in bad:
            p[8] &= ~0x01  # the event's flags: CRC not ok
        sniffer = os.path.join(self.dir.name, "sniffer.pcap")
        cw.write(sniffer, cw.pcap_bytes(272, [(t + i, bytes(p)) for i, p in enumerate(good + bad)]))
        cases = [(hci, "1 device", "43 skipped: 3 other advertisers, 40 other packets"),
                 (sniffer, "1 device", "5 skipped: 5 packets with a bad CRC")]
        for path, listed, skipped in cases:
            with self.subTest(path=os.path.basename(path)):
                rc, _, decode_err = run(["decode", "--key", KEY, "--file", path])
                self.assertEqual(rc, 0, decode_err)
                self.assertIn(f"ostrelble: {skipped}\n", decode_err)
                rc, out, err = run(["devices", "--file", path])
                self.assertEqual((rc, err), (0, f"ostrelble: {listed}, {skipped}\n"))
        # tshark's count of the HCI capture's advertising reports: ours
        # (devices' advertisements) and the other advertisers.
        if shutil.which("tshark") or os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1":
            got = subprocess.run(["tshark", "-n", "-r", hci, "-Y", "bthci_evt.le_meta_subevent == 0x02", "-T", "fields",
                                  "-e", "bthci_evt.le_num_reports"], capture_output=True, text=True, timeout=120)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(sum(int(n) for n in got.stdout.split()), 2 + 3)

    def test_nobody_heard_and_usage_errors(self):
        empty = os.path.join(self.dir.name, "empty.txt")
        with open(empty, "w") as f:
            f.write("4c000215a1b2c3d4\n")
        rc, out, err = run(["devices", "--file", empty])
        self.assertEqual((rc, out), (0, ""))
        self.assertIn("no ostrel product advertisement heard (1 skipped: 1 other companies)", err)
        for args, message in ((["--json", "--keys-template"], "excludes"), (["--duration", "0"], "seconds above 0"),
                              (["--adapter", "hci0/x"], "adapter name"), (["--key", KEY[:-1]], "32 hex digits")):
            with self.subTest(args=args):
                rc, out, err = run(["devices", "--file", empty] + args)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(message, err)


class BuiltParts(unittest.TestCase):
    """--version names the optional parts built in and what a missing one
    needs, as each part's own behaviour shows it (step 62 runs this on a
    build without live scan and MQTT)."""

    def test_version_says_what_each_part_shows(self):
        scan = subprocess.run([cli_support.TOOL, "scan", "--help"], capture_output=True, text=True, timeout=60)
        decode = subprocess.run([cli_support.TOOL, "decode", "--help"], capture_output=True, text=True, timeout=60)
        # A port where nothing listens: the real sink retries, the stub refuses.
        mqtt = subprocess.run([cli_support.TOOL, "decode", "--key", KEY, "--mqtt", "mqtt://127.0.0.1:1",
                               "--mqtt-wait", "1"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)
        parts = [("live scan", "libsystemd-dev", "not in this build" not in scan.stdout),
                 ("MQTT", "libmosquitto-dev", "built without MQTT" not in mqtt.stderr),
                 ("HTTP", "libmicrohttpd-dev", "--http ADDRESS" in decode.stdout
                  and "not in this build" not in decode.stdout.split("--http ADDRESS")[1].split("\n  -")[0])]
        with_ = [name for name, _, built in parts if built]
        without = [f"{name} ({package})" for name, package, built in parts if not built]
        expected = ["built with " + (", ".join(with_) or "none of live scan, MQTT, HTTP")]
        if without:
            expected.append("built without " + ", ".join(without))
        rc, out, err = run(["--version"])
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.splitlines()[2:], expected)


class Help(unittest.TestCase):
    USAGE = [
        ([], "Usage: ostrelble COMMAND [OPTIONS] ..."),
        (["decode"], "Usage: ostrelble decode [OPTIONS] [ADVERTISEMENT...]"),
        (["scan"], "Usage: ostrelble scan [OPTIONS]"),
        (["devices"], "Usage: ostrelble devices [OPTIONS]"),
    ]

    def help(self, command):
        # Not run(): the examples hold the self-check's public test key.
        proc = subprocess.run([cli_support.TOOL] + command + ["--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0)
        return proc.stdout

    def test_usage_lines_and_one_option_per_line(self):
        for command, usage in self.USAGE:
            with self.subTest(command=command):
                lines = self.help(command).splitlines()
                self.assertEqual(lines[0], usage)
                options = lines.index("Options:")
                block = lines[options + 1:lines.index("", options)]
                # An option line, then its description indented below it.
                for i, line in enumerate(block):
                    self.assertRegex(line, r"^  -[-a-z]|^      \S", line)
                    if line.startswith("  -"):
                        self.assertTrue(block[i + 1].startswith("      "), line)

    def test_the_examples_run_and_decode(self):
        env = {k: v for k, v in os.environ.items() if k != "OSTRELBLE_KEY"}
        env["PATH"] = os.path.dirname(cli_support.TOOL) + os.pathsep + env["PATH"]
        ran = 0
        for command in ([], ["decode"]):
            text = self.help(command)
            block = text.split("\n" + cli_support.EXAMPLES_HEADING + "\n", 1)[1].split("\n\n")[0]
            commands = block.replace("\\\n", " ").replace("|\n", "| ").splitlines()
            for line in commands:
                if "ostrelble devices" in line:
                    continue  # needs a radio
                with self.subTest(example=line.strip()):
                    proc = subprocess.run(["bash", "-c", line], capture_output=True, text=True, env=env, timeout=60)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertIn("13.24", proc.stdout)
                    ran += 1
        self.assertGreaterEqual(ran, 4)

    def test_decode_on_a_terminal_says_it_waits_for_lines(self):
        import pty
        leader, follower = pty.openpty()
        try:
            proc = subprocess.Popen([cli_support.TOOL, "decode", "--key", KEY], stdin=follower, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            os.write(leader, (SOLAR + "\n").encode() + b"\x04")
            out, err = proc.communicate(timeout=60)
        finally:
            os.close(follower)
            os.close(leader)
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(b"13.24 V", out)
        self.assertEqual(err, b"ostrelble: reading advertisements from standard input, one per line; end with "
                              b"Ctrl-D ('ostrelble decode --help' shows the forms)\n")
        rc, _, err = run(["decode", "--key", KEY], stdin=SOLAR + "\n")
        self.assertEqual((rc, err), (0, ""))  # not from a pipe

    def test_help_documents_every_option(self):
        rc, out, _ = run(["--help"])
        self.assertEqual(rc, 0)
        self.assertIn("decode", out)
        rc, out, _ = run(["decode", "--help"])
        self.assertEqual(rc, 0)
        for option in ("--key", "--keys", "--json", "--csv", "--raw", "OSTRELBLE_KEY", "Exit status"):
            self.assertIn(option, out)


if __name__ == "__main__":
    main(__doc__)
