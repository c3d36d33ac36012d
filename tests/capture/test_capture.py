#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Capture files through the ostrelble tool: btsnoop, pcap and pcapng.

Usage: test_capture.py TOOL TestClass

The files are written by tests/common/capture_writer.py; the advertisements
in them are encrypted with python3-cryptography. TsharkAgreement holds the
tool to Debian's tshark packet by packet. A group whose outside program is
missing exits 77 (ctest: skipped), unless OSTRELBLE_TESTS_REQUIRE_ALL=1.
"""
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import capture_writer as cw  # noqa: E402
import advertisement as adv  # noqa: E402

TOOL = None
T0 = 1797923400123456  # 2026-12-22T07:10:00.123456Z

# Devices with keys of their own, one without, and foreign advertisers.
KEYS = {
    "C1:00:00:00:00:01": bytes.fromhex("3f7a1c9e5b2d8046f1e3a5c7092b4d6e"),
    "C1:00:00:00:00:02": bytes.fromhex("a1b2c3d4e5f60718293a4b5c6d7e8f90"),
    "00:1B:2C:00:00:03": bytes.fromhex("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
}
NO_KEY = "C1:00:00:00:00:09"
SECRETS = [k.hex() for k in KEYS.values()]


def iso(us):
    import datetime
    t = datetime.datetime.fromtimestamp(us // 1000000, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S") + ".%06dZ" % (us % 1000000)


NAMED_STATES = (0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 252)


def ours(address, nonce, plain_len=21, key=None):
    """Manufacturer data of one of our devices, with its plaintext: its first
    byte a state with a name, so the reading can be right."""
    plain = bytes([NAMED_STATES[nonce % len(NAMED_STATES)]]) + bytes((nonce + i) & 0xFF for i in range(1, plain_len))
    return adv.advertisement(key or KEYS.get(address, bytes(16)), plain, nonce=nonce), plain


def ad_with(mfr):
    return cw.flags() + cw.manufacturer(0x02E1, mfr[2:])


def foreign_ad():
    return cw.flags() + cw.manufacturer(0x004C, bytes.fromhex("0215aabbccdd"))


class Run:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err

    def records(self):
        return [json.loads(line) for line in self.out.splitlines()]


def run(args, stdin=b"", timeout=120):
    proc = subprocess.run([TOOL] + args, input=stdin, capture_output=True, timeout=timeout,
                          env={k: v for k, v in os.environ.items() if k != "OSTRELBLE_KEY"})
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode < 0:
        raise AssertionError(f"tool died of signal {-proc.returncode}: {args}\n{err}")
    for secret in SECRETS:
        if secret in (out + err).lower():
            raise AssertionError(f"key text in the output of {args}")
    return Run(proc.returncode, out, err)


class CaptureCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.keys = self.path("keys")
        with open(self.keys, "w") as f:
            f.write("".join(f"{a} {k.hex()}\n" for a, k in KEYS.items()))
        os.chmod(self.keys, 0o600)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def file(self, name, data):
        p = self.path(name)
        cw.write(p, data)
        return p

    def decode(self, *args, stdin=b""):
        return run(["decode", "--keys", self.keys] + list(args), stdin=stdin)


def hci_events():
    """Events with reports of every kind: several reports in one event,
    foreign advertisers, a device without a key, extended reports, and an
    event that is no report. (time, event) pairs."""
    events = []
    nonce = 0x100
    for i in range(6):
        nonce += 1
        a, _ = ours("C1:00:00:00:00:01", nonce)
        b, _ = ours("C1:00:00:00:00:02", nonce + 0x40)
        c, _ = ours(NO_KEY, nonce)
        reports = [(0x00, 1, "C1:00:00:00:00:01", ad_with(a), -40 - i),
                   (0x03, 0, "00:11:22:33:44:55", foreign_ad(), -80),
                   (0x04, 1, "C1:00:00:00:00:02", ad_with(b), -50 - i)]
        if i % 2 == 0:
            reports.append((0x00, 1, NO_KEY, ad_with(c), -70))
        events.append((T0 + i * 1000003, cw.le_advertising_report(reports)))
        d, _ = ours("00:1B:2C:00:00:03", nonce + 0x80)
        events.append((T0 + i * 1000003 + 17, cw.le_extended_report([(0x0010 | 0x03, 0, "00:1B:2C:00:00:03", 2, -61 + i, ad_with(d))])))
        events.append((T0 + i * 1000003 + 29, cw.hci_command_complete()))
    return events


def ll_packets(wrap):
    """Link-layer packets: every legacy advertising PDU kind, AUX_ADV_IND,
    a SCAN_REQ (no data), and foreign advertisers; wrap(ll, rssi) adds the
    radio header."""
    pkts = []
    nonce = 0x200
    kinds = [0, 2, 4, 6]  # ADV_IND, ADV_NONCONN_IND, SCAN_RSP, ADV_SCAN_IND
    for i in range(8):
        nonce += 1
        addr = "C1:00:00:00:00:01" if i % 2 == 0 else "00:1B:2C:00:00:03"
        mfr, _ = ours(addr, nonce)
        random = addr.startswith("C1")
        ll = cw.ll_advertising(kinds[i % 4], addr, ad_with(mfr), random=random)
        pkts.append((T0 + i * 250000, wrap(ll, -30 - i)))
        pkts.append((T0 + i * 250000 + 5, wrap(cw.ll_advertising(2, "00:11:22:33:44:55", foreign_ad(), random=False), -90)))
    mfr, _ = ours("C1:00:00:00:00:02", 0x2FF)
    pkts.append((T0 + 3000000, wrap(cw.ll_aux_adv_ind("C1:00:00:00:00:02", ad_with(mfr)), -45)))
    scan_req = struct.pack("<I", cw.ADV_ACCESS_ADDRESS) + bytes([0x43, 12]) + bytes(12) + b"\0\0\0"
    pkts.append((T0 + 3000010, wrap(scan_req, -46)))
    return pkts


class TsharkAgreement(CaptureCase):
    """Every packet's address, RSSI, time and manufacturer data as tshark
    dissects them, decrypted here, against the tool's --json --raw."""

    FIELDS = ["frame.number", "frame.time_epoch", "bthci_evt.bd_addr", "bthci_evt.rssi",
              "btle.advertising_address", "btle_rf.signal_dbm", "nordic_ble.rssi",
              "btcommon.eir_ad.entry.company_id", "btcommon.eir_ad.entry.data"]

    def tshark(self, path):
        cmd = ["tshark", "-n", "-r", path, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a",
               "-E", "aggregator=,"]
        for f in self.FIELDS:
            cmd += ["-e", f]
        proc = subprocess.run(cmd, capture_output=True, timeout=120, check=True)
        rows = []
        for line in proc.stdout.decode().splitlines():
            cols = line.split("|")
            rows.append({f: (cols[i].split(",") if cols[i] else []) for i, f in enumerate(self.FIELDS)})
        return rows

    def expected(self, path):
        """What the tool must print, from tshark's view of the file: one
        reading per report of ours whose device has a key."""
        want = []
        for row in self.tshark(path):
            number = int(row["frame.number"][0])
            secs, frac = row["frame.time_epoch"][0].split(".")
            time_us = int(secs) * 1000000 + int(frac[:6].ljust(6, "0"))
            addrs = row["bthci_evt.bd_addr"] or row["btle.advertising_address"]
            rssis = row["bthci_evt.rssi"] or row["btle_rf.signal_dbm"] or row["nordic_ble.rssi"]
            companies = row["btcommon.eir_ad.entry.company_id"]
            datas = row["btcommon.eir_ad.entry.data"]
            if not companies:
                continue  # no advertising data: a scan request, an HCI command
            # Every advertisement here carries one manufacturer structure, so
            # the lists line up report by report.
            self.assertEqual(len(companies), len(addrs), row)
            for i, addr in enumerate(addrs):
                addr = addr.upper()
                if int(companies[i], 16) != 0x02E1 or addr not in KEYS:
                    continue
                mfr = struct.pack("<H", 0x02E1) + bytes.fromhex(datas[i])
                nonce = mfr[7] | mfr[8] << 8
                rec = {"packet": number, "time": iso(time_us), "address": addr,
                       "payload": adv.ctr(KEYS[addr], nonce, mfr[10:31]).hex(), "nonce": nonce}
                if rssis:
                    rec["rssi_dbm"] = int(rssis[i] if len(rssis) > 1 else rssis[0])
                want.append(rec)
        return want

    def check(self, path, min_readings):
        want = self.expected(path)
        self.assertGreaterEqual(len(want), min_readings)
        got = self.decode("--file", path, "--json", "--raw")
        self.assertEqual(got.rc, 0, got.err)
        keys = ["packet", "time", "address", "payload", "nonce", "rssi_dbm"]
        have = [{k: r[k] for k in keys if k in r} for r in got.records()]
        self.assertEqual(have, want)
        for r in got.records():
            self.assertEqual(r["file"], path)
            self.assertEqual(r["address_type"], "random" if r["address"].startswith("C1") else "public")

    def test_hci_captures(self):
        for kind in ["pcap-187", "pcap-201", "pcap-254", "btsnoop-1001", "btsnoop-1002", "btsnoop-2001"]:
            with self.subTest(kind=kind):
                path = self.file(kind, cw.hci_container(kind, hci_events()))
                self.check(path, 6 * 3)

    def test_link_layer_captures(self):
        radio = {
            "pcap-251": (251, lambda ll, rssi: ll),
            "pcap-256": (256, cw.radio_header_256),
            "pcap-272-v1": (272, lambda ll, rssi: cw.nordic_272(ll, rssi, version=1)),
            "pcap-272-v2": (272, lambda ll, rssi: cw.nordic_272(ll, rssi, version=2)),
            "pcap-272-v3": (272, lambda ll, rssi: cw.nordic_272(ll, rssi, version=3)),
        }
        for kind, (linktype, wrap) in radio.items():
            with self.subTest(kind=kind):
                path = self.file(kind, cw.pcap_bytes(linktype, ll_packets(wrap)))
                self.check(path, 9)

    def test_pcapng_from_editcap(self):
        for name, data in [("hci", cw.hci_container("pcap-201", hci_events())),
                           ("radio", cw.pcap_bytes(256, ll_packets(cw.radio_header_256)))]:
            with self.subTest(name=name):
                pcap = self.file(name + ".pcap", data)
                ng = self.path(name + ".pcapng")
                cw.pcap_to_pcapng(pcap, ng)
                with open(ng, "rb") as f:
                    self.assertEqual(f.read(4), b"\x0a\x0d\x0d\x0a")
                self.check(ng, 9)

    def test_nanosecond_stamps_are_cut_to_microseconds(self):
        events = [(t, cw.h4_event(e)) for t, e in hci_events()]
        pcap = self.file("ns.pcap", cw.pcap_bytes(187, events, nanoseconds=True))
        ng = self.path("ns.pcapng")
        cw.pcap_to_pcapng(pcap, ng)
        for path in (pcap, ng):
            with self.subTest(path=os.path.basename(path)):
                self.check(path, 18)


class Reassembly(CaptureCase):
    """Extended advertisements in fragments, joined per advertiser and set."""

    def test_interleaved_chains_join_and_broken_ones_are_counted(self):
        a, _ = ours("C1:00:00:00:00:01", 0x501)
        b, _ = ours("C1:00:00:00:00:02", 0x502)
        ad_a = ad_with(a) + cw.ad_structure(0x09, b"x" * 200)  # name after ours: 236 bytes
        ad_b = cw.ad_structure(0x09, b"y" * 150) + ad_with(b)  # ours in the last fragment
        more, trunc, done = 0x20, 0x40, 0x00
        A, B = "C1:00:00:00:00:01", "C1:00:00:00:00:02"
        events = [
            cw.le_extended_report([(more, 1, A, 1, -41, ad_a[:100])]),
            cw.le_extended_report([(more, 1, B, 1, -42, ad_b[:90]), (more, 1, A, 1, -41, ad_a[100:200])]),
            cw.le_extended_report([(done, 1, B, 1, -43, ad_b[90:])]),
            cw.le_extended_report([(done, 1, A, 1, -44, ad_a[200:])]),
            # a chain the controller gave up on, then one cut off by the end
            cw.le_extended_report([(more, 1, A, 2, -45, ad_a[:50])]),
            cw.le_extended_report([(trunc, 1, A, 2, -45, ad_a[50:90])]),
            cw.le_extended_report([(more, 1, B, 3, -46, ad_b[:50])]),
        ]
        path = self.file("ext.btsnoop", cw.hci_container("btsnoop-1002", [(T0 + i, e) for i, e in enumerate(events)]))
        got = self.decode("--file", path, "--json")
        self.assertEqual(got.rc, 0, got.err)
        self.assertEqual([(r["packet"], r["address"], r["rssi_dbm"], r["nonce"]) for r in got.records()],
                         [(3, B, -43, 0x502), (4, A, -44, 0x501)])
        self.assertEqual(got.err, "ostrelble: 2 skipped: 2 incomplete extended advertisements\n")

    def test_many_interleaved_chains_and_every_lost_one_counted_once(self):
        # (advertisers, what shows): each sends a first fragment holding ours,
        # then all send their last; the total is bounded by memory, never a
        # fixed few, and every advertisement is either decoded or counted once.
        key = KEYS["C1:00:00:00:00:01"]
        for count in (40, 1500):
            with self.subTest(advertisers=count):
                addrs = [f"C2:00:00:00:{i >> 8:02X}:{i & 0xFF:02X}" for i in range(count)]
                ads = [ad_with(ours(a, 0x1000 + i, key=key)[0]) + cw.ad_structure(0x09, b"n" * 180)
                       for i, a in enumerate(addrs)]
                events = [cw.le_extended_report([(0x20, 1, a, 1, -50, ad[:200])]) for a, ad in zip(addrs, ads)]
                events += [cw.le_extended_report([(0x00, 1, a, 1, -51, ad[200:])]) for a, ad in zip(addrs, ads)]
                path = self.file("many.btsnoop",
                                 cw.hci_container("btsnoop-1002", [(T0 + i, e) for i, e in enumerate(events)]))
                got = run(["decode", "--key", key.hex(), "--file", path, "--json"])
                self.assertEqual(got.rc, 0, got.err)
                decoded = [r["address"] for r in got.records()]
                self.assertEqual(len(set(decoded)), len(decoded))
                lost = 0
                if got.err:
                    self.assertRegex(got.err, r"^ostrelble: (\d+) skipped: \1 incomplete extended advertisements\n$")
                    lost = int(got.err.split()[1])
                self.assertEqual(len(decoded) + lost, count, "each advertisement decoded or counted once")
                if count == 40:
                    self.assertEqual(lost, 0, "forty advertisers interleave in far less memory than they need")

    def test_an_overlong_chain_is_counted_once_and_its_rest_never_decoded(self):
        # Eight fragments of 229 bytes pass the longest extended advertisement
        # (1650 bytes); ours comes after, in the fragments that follow.
        A = "C1:00:00:00:00:01"
        mine, _ = ours(A, 0x777)
        more, done = 0x20, 0x00
        events = [cw.le_extended_report([(more, 1, A, 4, -40, b"\x00" * 229)]) for _ in range(8)]
        events += [cw.le_extended_report([(more, 1, A, 4, -40, ad_with(mine)[:10])]),
                   cw.le_extended_report([(done, 1, A, 4, -40, ad_with(mine)[10:])])]
        # Then the same advertiser's next advertisement, whole.
        events.append(cw.le_extended_report([(done, 1, A, 4, -41, ad_with(ours(A, 0x778)[0]))]))
        path = self.file("long.btsnoop", cw.hci_container("btsnoop-1002", [(T0 + i, e) for i, e in enumerate(events)]))
        # The fixture as a reference dissector reads it: a chain past 1650 bytes, then two advertisements.
        proc = subprocess.run(["tshark", "-n", "-r", path, "-T", "fields", "-e",
                               "bthci_evt.le_ext_advts_event_type.data_status", "-e", "bthci_evt.data_length"],
                              capture_output=True, timeout=120, check=True)
        rows = [line.split("\t") for line in proc.stdout.decode().splitlines()]
        statuses = [int(st, 0) for st, _ in rows]
        self.assertEqual(statuses, [1] * 9 + [0, 0])
        self.assertGreater(sum(int(n) for _, n in rows[:10]), 1650)
        got = self.decode("--file", path, "--json")
        self.assertEqual(got.rc, 0, got.err)
        self.assertEqual([r["nonce"] for r in got.records()], [0x778])
        self.assertEqual(got.err, "ostrelble: 1 skipped: 1 incomplete extended advertisements\n")

    def test_every_report_of_a_legacy_event(self):
        reports = []
        for i in range(5):
            mfr, _ = ours("C1:00:00:00:00:01", 0x600 + i)
            reports.append((0, 1, "C1:00:00:00:00:01", ad_with(mfr), -60 + i))
        path = self.file("multi.pcap", cw.hci_container("pcap-187", [(T0, cw.le_advertising_report(reports))]))
        got = self.decode("--file", path, "--json")
        self.assertEqual((got.rc, got.err), (0, ""))
        self.assertEqual([(r["packet"], r["nonce"], r["rssi_dbm"]) for r in got.records()],
                         [(1, 0x600 + i, -60 + i) for i in range(5)])


class Rssi(CaptureCase):
    """HCI reports RSSI as -127..+20 dBm, 127 for "not available"; any other
    value outside the range is no measurement either: null, never a number."""

    CASES = [(-127, -127), (20, 20), (-60, -60), (127, None), (21, None), (126, None), (-128, None)]

    def test_values_outside_the_range_are_null(self):
        A = "C1:00:00:00:00:01"
        events = []
        for i, (wire, _) in enumerate(self.CASES):
            mfr, _ = ours(A, 0x900 + i)
            events.append(cw.le_advertising_report([(0, 1, A, ad_with(mfr), wire)]))
            mfr, _ = ours(A, 0x980 + i)
            events.append(cw.le_extended_report([(0x00, 1, A, 1, wire, ad_with(mfr))]))
        path = self.file("rssi.btsnoop", cw.hci_container("btsnoop-1002", [(T0 + i, e) for i, e in enumerate(events)]))
        got = self.decode("--file", path, "--json")
        self.assertEqual(got.rc, 0, got.err)
        expected = [x for _, dbm in self.CASES for x in (dbm, dbm)]
        records = got.records()
        self.assertEqual([r["rssi_dbm"] for r in records], expected)
        self.assertTrue(all("rssi_dbm" in r for r in records))

    def test_link_layer_captures_too(self):
        # The radio header's signal power (-128..127) and the Nordic sniffer's
        # negated byte (0..-255): the same range holds.
        A = "C1:00:00:00:00:01"
        radio = {256: (cw.radio_header_256, [(-127, -127), (20, 20), (-128, None), (21, None), (127, None)]),
                 272: (cw.nordic_272, [(0, 0), (-127, -127), (-128, None), (-200, None)])}
        for linktype, (wrap, cases) in radio.items():
            with self.subTest(linktype=linktype):
                pkts = []
                for i, (wire, _) in enumerate(cases):
                    mfr, _ = ours(A, 0xA00 + i)
                    pkts.append((T0 + i, wrap(cw.ll_advertising(2, A, ad_with(mfr)), wire)))
                path = self.file(f"rssi-{linktype}.pcap", cw.pcap_bytes(linktype, pkts))
                got = self.decode("--file", path, "--json")
                self.assertEqual(got.rc, 0, got.err)
                self.assertEqual([r["rssi_dbm"] for r in got.records()], [dbm for _, dbm in cases])


class SkipsAndStatus(CaptureCase):
    """Someone else's advertisements are counted, ours that fail reported."""

    def events(self):
        good, _ = ours("C1:00:00:00:00:01", 0x700)
        wrong_key, _ = ours("C1:00:00:00:00:02", 0x701, key=bytes(16))  # key-check byte 00
        short = ours("C1:00:00:00:00:01", 0x702)[0][:12]
        nokey, _ = ours(NO_KEY, 0x703)
        not_product = bytes([0xE1, 0x02, 0x11]) + good[3:]
        reports = [(0, 1, "C1:00:00:00:00:01", ad_with(good), -50),
                   (0, 0, "00:11:22:33:44:55", foreign_ad(), -80),
                   (0, 0, "00:11:22:33:44:56", cw.flags(), -81),
                   (0, 1, NO_KEY, ad_with(nokey), -70),
                   (0, 1, "C1:00:00:00:00:01", ad_with(not_product), -51)]
        return [(T0, cw.le_advertising_report(reports)),
                (T0 + 1, cw.hci_command_complete()),
                (T0 + 2, cw.le_advertising_report([(0, 1, "C1:00:00:00:00:02", ad_with(wrong_key), -52),
                                                   (0, 1, "C1:00:00:00:00:01", ad_with(short), -53)]))]

    def test_summary_verbose_quiet_and_exit_status(self):
        path = self.file("mix.pcap", cw.hci_container("pcap-201", self.events()))
        got = self.decode("--file", path, "--json")
        self.assertEqual(got.rc, 1)  # ours failed: wrong key, truncated
        self.assertEqual([r["packet"] for r in got.records()], [1])
        self.assertEqual(got.err.splitlines(), [
            f"{path} packet 3: C1:00:00:00:00:02: key mismatch",
            f"{path} packet 3: C1:00:00:00:00:01: truncated",
            "ostrelble: 5 skipped: 1 not product data, 2 other advertisers, 1 other packets, 1 without a key",
        ])
        quiet = self.decode("--file", path, "--json", "--quiet")
        self.assertEqual(quiet.err.splitlines(), got.err.splitlines()[:2])
        verbose = self.decode("--file", path, "--json", "--verbose")
        self.assertEqual([l for l in verbose.err.splitlines() if ": skipped: " in l], [
            f"{path} packet 1: 00:11:22:33:44:55: skipped: other advertisers",
            f"{path} packet 1: 00:11:22:33:44:56: skipped: other advertisers",
            f"{path} packet 1: {NO_KEY}: skipped: without a key",
            f"{path} packet 1: C1:00:00:00:00:01: skipped: not product data",
            f"{path} packet 2: skipped: other packets",
        ])

    def test_only_foreign_traffic_is_success(self):
        events = [(T0 + i, cw.le_advertising_report([(0, 0, "00:11:22:33:44:55", foreign_ad(), -80)]))
                  for i in range(3)]
        path = self.file("foreign.btsnoop", cw.hci_container("btsnoop-2001", events))
        got = self.decode("--file", path)
        self.assertEqual((got.rc, got.out, got.err), (0, "", "ostrelble: 3 skipped: 3 other advertisers\n"))

    def test_output_forms_carry_the_capture_fields(self):
        mfr, _ = ours("C1:00:00:00:00:01", 0x710)
        path = self.file("one.pcap", cw.pcap_bytes(256, [(T0, cw.radio_header_256(cw.ll_advertising(0, "C1:00:00:00:00:01", ad_with(mfr)), -47))]))
        text = self.decode("--file", path)
        self.assertEqual(text.rc, 0, text.err)
        self.assertTrue(text.out.startswith(f"2026-12-22T07:10:00.123456Z  {path} packet 1  C1:00:00:00:00:01  -47 dBm  "
                                            "solar charger  "), text.out)
        csv = self.decode("--file", path, "--csv")
        header, row = csv.out.splitlines()
        cells = dict(zip(header.split(","), row.split(",")))
        self.assertEqual({k: cells[k] for k in ("line", "packet", "file", "time", "address", "address_type", "rssi_dbm")},
                         {"line": "", "packet": "1", "file": path, "time": "2026-12-22T07:10:00.123456Z",
                          "address": "C1:00:00:00:00:01", "address_type": "random", "rssi_dbm": "-47"})

    def test_a_file_name_is_a_json_string_whatever_it_holds(self):
        mfr, _ = ours("C1:00:00:00:00:01", 0x711)
        data = cw.hci_container("pcap-187", [(T0, cw.le_advertising_report([(0, 1, "C1:00:00:00:00:01", ad_with(mfr), -50)]))])
        name = 'we"ird\\na\tme\xe9.pcap'
        path = self.file(name, data)
        got = self.decode("--file", path, "--json")
        self.assertEqual(got.rc, 0, got.err)
        self.assertEqual(got.records()[0]["file"], path)


class BrokenFiles(CaptureCase):
    """A corrupt or cut capture: what came before stays, the break is named
    with its file and packet, exit 2; never a crash."""

    def good_events(self, n=3):
        events = []
        for i in range(n):
            mfr, _ = ours("C1:00:00:00:00:01", 0x800 + i)
            events.append((T0 + i, cw.le_advertising_report([(0, 1, "C1:00:00:00:00:01", ad_with(mfr), -50)])))
        return events

    def test_each_break_is_reported_after_what_came_before(self):
        snoop = cw.hci_container("btsnoop-1002", self.good_events())
        pcap = cw.hci_container("pcap-187", self.good_events())
        rec = 24 + len(cw.h4_event(self.good_events()[0][1]))  # one btsnoop record
        prec = 16 + len(cw.h4_event(self.good_events()[0][1]))  # one pcap record
        too_long = bytearray(snoop)
        too_long[16 + 2 * rec + 4:16 + 2 * rec + 8] = struct.pack(">I", 0x7FFFFFFF)  # included length
        past_original = bytearray(snoop)
        past_original[16 + 2 * rec:16 + 2 * rec + 4] = struct.pack(">I", 3)  # original < included
        huge = bytearray(snoop)
        huge[16 + 2 * rec:16 + 2 * rec + 8] = struct.pack(">II", 1 << 20, 1 << 20)
        pcap_len = bytearray(pcap)
        pcap_len[24 + 2 * prec + 8:24 + 2 * prec + 12] = struct.pack("<I", 0x00FFFFFF)
        cases = [
            # (name, bytes, readings before the break, message part)
            ("btsnoop cut in a record header", snoop[:16 + 2 * rec + 10], 2, "packet 3: record header cut short"),
            ("btsnoop cut in a packet", snoop[:-5], 2, "packet 3: record cut short"),
            ("btsnoop length past the end", bytes(too_long), 2, "packet 3: record length"),
            ("btsnoop length past its original", bytes(past_original), 2, "packet 3: record length"),
            ("btsnoop length past the bound", bytes(huge), 2, "past the bound"),
            ("btsnoop header cut", snoop[:12], 0, "btsnoop file header cut short"),
            ("btsnoop version 2", snoop[:8] + struct.pack(">I", 2) + snoop[12:], 0, "btsnoop version 2"),
            ("btsnoop datalink 1003", snoop[:12] + struct.pack(">I", 1003) + snoop[16:], 0, "datalink 1003"),
            ("pcap cut in a packet", pcap[:-5], 2, "packet 3: "),
            ("pcap cut in a record header", pcap[:24 + 2 * prec + 7], 2, "packet 3: "),
            ("pcap length past the bound", bytes(pcap_len), 2, "packet 3: "),
            ("pcap header cut", pcap[:20], 0, ""),
            ("pcap of Ethernet frames", pcap[:20] + struct.pack("<I", 1) + pcap[24:], 0, "link type 1"),
        ]
        for name, data, before, message in cases:
            with self.subTest(name):
                path = self.file("broken", data)
                got = self.decode("--file", path, "--json")
                self.assertEqual(got.rc, 2, got.err)
                self.assertEqual(len(got.records()), before)
                lines = got.err.splitlines()
                self.assertEqual(len(lines), 1, got.err)
                self.assertTrue(lines[0].startswith(path + ": "), lines[0])
                self.assertIn(message, lines[0])

    def test_a_wrong_magic_inside_a_pcapng_block(self):
        if shutil.which("editcap") is None:
            self.skipTest("editcap missing")  # TsharkAgreement's presence check covers CI
        pcap = self.file("good.pcap", cw.hci_container("pcap-187", self.good_events(4)))
        ng = self.path("good.pcapng")
        cw.pcap_to_pcapng(pcap, ng)
        with open(ng, "rb") as f:
            data = bytearray(f.read())
        # Walk the blocks to the third Enhanced Packet Block and break it:
        # its type, then (in a fresh copy) its trailing length.
        at, epbs, third = 0, 0, None
        while at < len(data):
            btype, blen = struct.unpack_from("<II", data, at)
            if btype == 6:
                epbs += 1
                if epbs == 3:
                    third = (at, blen)
            at += blen
        at, blen = third
        for what, offset, value in (("block type", at, b"\x0a\x0d\x0d\x0a"), ("trailing length", at + blen - 4, b"\x01\x00\x00\x00")):
            with self.subTest(what):
                broken = bytearray(data)
                broken[offset:offset + 4] = value
                path = self.file("broken.pcapng", bytes(broken))
                got = self.decode("--file", path, "--json")
                self.assertEqual(got.rc, 2, got.err)
                self.assertEqual(len(got.records()), 2)
                self.assertTrue(got.err.startswith(f"{path}: packet 3: "), got.err)

    def test_garbage_is_text_and_a_missing_file_is_named(self):
        garbage = self.file("garbage.bin", bytes(range(256)) * 64)
        got = self.decode("--file", garbage)
        self.assertEqual(got.rc, 1)
        self.assertTrue(all(l.startswith(garbage + " line ") for l in got.err.splitlines()), got.err)
        missing = self.path("missing.pcap")
        good = self.file("good.pcap", cw.hci_container("pcap-187", self.good_events(1)))
        both = self.decode("--file", missing, "--file", good, "--json")
        self.assertEqual(both.rc, 2)
        self.assertEqual(len(both.records()), 1)  # the next file is still read
        self.assertEqual(both.err, f"{missing}: cannot open: No such file or directory\n")

    def test_random_damage_never_crashes(self):
        import random
        rng = random.Random(11)
        base = [cw.hci_container("btsnoop-1002", self.good_events(4)), cw.hci_container("pcap-201", self.good_events(4)),
                cw.pcap_bytes(272, ll_packets(cw.nordic_272))]
        for i in range(60):
            data = bytearray(rng.choice(base))
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            if rng.random() < 0.3:
                data = data[:rng.randrange(len(data))]
            path = self.file("damaged", bytes(data))
            got = self.decode("--file", path, "--json")  # run() fails on a signal
            self.assertIn(got.rc, (0, 1, 2), got.err)


class TextAndStreams(CaptureCase):
    """Text files, standard input, and a live pipe."""

    def test_a_text_file_is_read_line_by_line(self):
        mfr, _ = ours("C1:00:00:00:00:01", 0x900)
        path = self.file("lines.txt", f"# scanner log\nC1:00:00:00:00:01 {mfr.hex()}\nnot hex\n".encode())
        got = self.decode("--file", path, "--json")
        self.assertEqual(got.rc, 1)
        self.assertEqual([(r["line"], r["file"], r["nonce"]) for r in got.records()], [(2, path, 0x900)])
        self.assertEqual(got.err, f"{path} line 3: non-hex character 'n' at column 1\n")

    def test_a_capture_on_standard_input(self):
        data = cw.hci_container("btsnoop-2001", BrokenFiles.good_events(self, 3))
        got = self.decode("--file", "-", "--json", stdin=data)
        self.assertEqual(got.rc, 0, got.err)
        self.assertEqual([(r["packet"], r["file"]) for r in got.records()],
                         [(1, "standard input"), (2, "standard input"), (3, "standard input")])

    def test_a_live_pipe_sees_each_reading_at_once(self):
        proc = subprocess.Popen([TOOL, "decode", "--keys", self.keys, "--json", "--file", "-"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            pcap = cw.hci_container("pcap-187", BrokenFiles.good_events(self, 2))
            header, first = 24, 24 + (len(pcap) - 24) // 2
            proc.stdin.write(pcap[:first])
            proc.stdin.flush()
            ready, _, _ = select.select([proc.stdout], [], [], 60)
            self.assertTrue(ready, "no reading before the next packet")
            self.assertEqual(json.loads(proc.stdout.readline())["packet"], 1)
            proc.stdin.write(pcap[first:])
            proc.stdin.close()
            self.assertEqual(json.loads(proc.stdout.readline())["packet"], 2)
            self.assertEqual(proc.wait(timeout=60), 0)
            del header
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()


# Programs each group needs besides the tool and python3-cryptography.
NEEDS = {"TsharkAgreement": ["tshark", "editcap"], "Reassembly": ["tshark"]}

if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TOOL = os.path.abspath(sys.argv[1])
    group = sys.argv[2]
    missing = [p for p in NEEDS.get(group, []) if shutil.which(p) is None]
    try:
        import cryptography  # noqa: F401
    except ImportError:
        missing.append("python3-cryptography")
    if missing:
        print(f"{group}: missing {', '.join(missing)}", file=sys.stderr)
        sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else 77)
    unittest.main(argv=[sys.argv[0], "-v", group])
