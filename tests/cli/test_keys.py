#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Keys as users write them and where they keep them, and that no key text
ever reaches the tool's output, whatever its spelling.

Usage: test_keys.py TOOL [TestClass ...]
"""
import csv
import io
import json
import os
import socket
import subprocess
import tempfile
import threading
import unittest

import broker
import cli_support
from cli_support import DEV1, DEV2, KEY, KEY2, SOLAR, SOLAR2, json_lines, leaks, main, owner_only, run


def spellings(key):
    """The ways a key is copied from an app, a label or a password manager."""
    b = bytes.fromhex(key)
    guid = f"{key[:8]}-{key[8:12]}-{key[12:16]}-{key[16:20]}-{key[20:]}"
    return [
        ("plain", key),
        ("upper case", key.upper()),
        ("0x", "0x" + key),
        ("colons", ":".join(f"{x:02x}" for x in b)),
        ("dashes", "-".join(f"{x:02X}" for x in b)),
        ("spaces", " ".join(f"{x:02x}" for x in b)),
        ("0x per byte and commas", ", ".join(f"0x{x:02X}" for x in b)),
        ("GUID", guid),
        ("GUID, upper case", guid.upper()),
    ]


class KeySpellings(unittest.TestCase):
    """--key, OSTRELBLE_KEY and key files take what advertisements take."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def key_file(self, text):
        return owner_only(os.path.join(self.dir.name, "keys"), text)

    def test_every_spelling_serves_from_every_key_source(self):
        for form, k in spellings(KEY):
            sources = [
                ("--key", ["--key", k], {}),
                ("--key ADDRESS=KEY", ["--key", f"{DEV1}={k}"], {}),
                ("--key=ADDRESS=KEY", [f"--key={DEV1}={k}"], {}),
                ("OSTRELBLE_KEY", [], {"OSTRELBLE_KEY": k}),
                ("OSTRELBLE_KEY ADDRESS=KEY", [], {"OSTRELBLE_KEY": f"{DEV1}={k}"}),
                ("key file", ["--keys", self.key_file(f"{DEV1} {k}  # van\n")], {}),
            ]
            for source, args, env in sources:
                with self.subTest(form=form, source=source):
                    rc, out, err = run(["decode", "--json"] + args + [f"{DEV1} {SOLAR}"], env=env)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(json_lines(out)[0]["battery_voltage_v"], 13.24)

    def test_a_bad_key_is_described_by_count_or_position(self):
        spaced = " ".join(KEY[i:i + 2] for i in range(0, 32, 2))
        cases = [
            # (key text, what the message says about it; in a key file, if not the same)
            (spaced[:-3], "needs 32 hex digits, has 30", None),
            (spaced + " 00", "needs 32 hex digits, has 34", "text after the key"),
            (KEY[:5] + " " + KEY[5:], "has an odd number of hex digits in the group at position 1", None),
            ("0x " + KEY, "has 0x without digits at position 1", None),
            (KEY[:4] + ":zz:" + KEY[4:], "has a non-hex character at position 6", None),
            ("{" + KEY + "}", "has a non-hex character at position 1", None),
            ("", "needs 32 hex digits, has 0", "needs 32 hex digits, has 0"),
        ]
        for text, message, in_file in cases:
            with self.subTest(text=text):
                rc, out, err = run(["decode", "--key", text, SOLAR])
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, f"ostrelble: --key: the key {message}\n")
                path = self.key_file(f"{DEV1} {text}\n")
                rc, _, err = run(["decode", "--keys", path, SOLAR])
                self.assertEqual(rc, 2)
                expected = "text after the key" if in_file == "text after the key" else "the key " + (in_file or message)
                self.assertIn(f"key file {path} line 1: {expected}", err)

    def test_a_name_after_the_key_names_the_device(self):
        text = f"{DEV1} {KEY} Van solar, roof  # comment\n{DEV2} {KEY2}\n"
        rc, out, err = run(["decode", "--json", "--keys", self.key_file(text), f"{DEV1} {SOLAR}", f"{DEV2} {SOLAR2}"])
        self.assertEqual((rc, err), (0, ""))
        first, second = json_lines(out)
        self.assertEqual(first["name"], "Van solar, roof")
        self.assertNotIn("name", second)

    def test_more_after_the_key_in_a_key_file_is_refused(self):
        rc, _, err = run(["decode", "--keys", self.key_file(f"{DEV1} {KEY} {KEY2}\n"), SOLAR])
        self.assertEqual(rc, 2)
        self.assertIn("line 1: text after the key", err)

    def test_a_key_file_line_given_as_a_key_gets_a_hint(self):
        for line in (f"{DEV1} {KEY}", f"{DEV1}\t{KEY.upper()}", f"{DEV1.lower()}  {spellings(KEY)[3][1]}"):
            with self.subTest(line=line):
                rc, out, err = run(["decode", SOLAR], env={"OSTRELBLE_KEY": line})
                self.assertEqual((rc, out), (2, ""))
                self.assertIn("OSTRELBLE_KEY: write ADDRESS=KEY", err)
                rc, _, err = run(["decode", "--key", line, SOLAR])
                self.assertIn("--key: write ADDRESS=KEY", err)


def names_file(directory, raw_name):
    return owner_only(os.path.join(directory, "keys"), f"{DEV2} {KEY2}\n{DEV1} {KEY} ".encode() + raw_name + b"\n")


# Names as bytes: UTF-8 passes whole; anything else is refused with its line.
GOOD_NAMES = [("accents", "Dach Süd".encode()), ("symbols", "Solar ☀ 𝄞".encode())]
BAD_NAMES = [
    ("Latin-1", b"Dach S\xfcd"),
    ("a stray continuation byte", b"Van \x80"),
    ("an overlong slash", b"a\xc0\xafb"),
    ("a surrogate", b"x\xed\xa0\x80"),
    ("past U+10FFFF", b"\xf4\x90\x80\x80"),
    ("cut short", b"Solar \xe2\x98"),
]


class KeyNames(unittest.TestCase):
    """A device's name reaches every sink as valid UTF-8."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_utf8_names_pass_and_others_are_refused_with_their_line(self):
        for what, raw in GOOD_NAMES:
            with self.subTest(what):
                proc = subprocess.run([cli_support.TOOL, "decode", "--json", "--keys", names_file(self.dir.name, raw),
                                       f"{DEV1} {SOLAR}"], capture_output=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(json.loads(proc.stdout.decode("utf-8"))["name"], raw.decode("utf-8"))
        for what, raw in BAD_NAMES:
            with self.subTest(what):
                path = names_file(self.dir.name, raw)
                rc, out, err = run(["decode", "--json", "--keys", path, f"{DEV1} {SOLAR}"])
                self.assertEqual((rc, out), (2, ""), err)
                self.assertIn(f"key file {path} line 2: the name is not UTF-8", err)


    def test_the_name_shows_wherever_the_reading_does(self):
        name = 'Roof "east", Süd'
        keys = names_file(self.dir.name, name.encode())
        lines = os.path.join(self.dir.name, "lines.txt")
        with open(lines, "w") as f:
            f.write(f"{DEV1} {SOLAR}\n")
        rc, out, err = run(["decode", "--keys", keys, "--file", lines])
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith(f"{lines} line 1  {DEV1}  {name}  solar charger  state "), out)
        rc, out, err = run(["decode", "--keys", keys, "--csv", "--file", lines])
        self.assertEqual((rc, err), (0, ""))
        rows = list(csv.DictReader(io.StringIO(out)))  # the csv module's reading of the quotes
        self.assertEqual([(r["address"], r["name"]) for r in rows], [(DEV1, name)])
        rc, out, err = run(["devices", "--keys", keys, "--file", lines])
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.startswith(f"{DEV1}  {name}  solar charger"), out)
        rc, out, err = run(["devices", "--keys", keys, "--file", lines, "--json"])
        self.assertEqual(rc, 0, err)
        heard = json_lines(out)[0]
        self.assertEqual((heard["name"], heard["reading"]["name"]), (name, name))
        # A device the file does not name has none, not an empty one.
        rc, out, err = run(["devices", "--key", KEY, "--file", lines, "--json"])
        self.assertEqual(json_lines(out)[0]["name"], None)


class KeyNamesMqtt(unittest.TestCase):
    """The name in a broker's state payload and discovery config."""

    def setUp(self):
        broker.require(broker.MOSQUITTO, modules=("paho.mqtt.client",))
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_names_reach_the_broker_as_utf8_and_bad_ones_never_start(self):
        with broker.Broker(self.dir.name) as b, broker.Subscriber(b.port) as sub:
            name = "Dach Süd ☀"
            keys = names_file(self.dir.name, name.encode())
            rc, _, err = run(["decode", "--keys", keys, "--mqtt", f"mqtt://127.0.0.1:{b.port}", f"{DEV1} {SOLAR}"])
            self.assertEqual(rc, 0, err)
            msgs = sub.wait_for(lambda m: any(t.endswith(f"{DEV1}/state") for t, _, _ in m), "the state")
            payloads = [json.loads(p) for t, p, _ in msgs if t.endswith("/config") or t.endswith("/state")]
            self.assertTrue(payloads)
            self.assertIn(name, json.dumps(payloads, ensure_ascii=False))
            for what, raw in BAD_NAMES[:2]:
                with self.subTest(what):
                    rc, _, err = run(["decode", "--keys", names_file(self.dir.name, raw), "--mqtt",
                                      f"mqtt://127.0.0.1:{b.port}", f"{DEV1} {SOLAR}"])
                    self.assertEqual(rc, 2, err)
                    self.assertIn("line 2: the name is not UTF-8", err)


class KeyFileKinds(unittest.TestCase):
    """A key file may be a file or a pipe, read once and bounded; nothing
    else, and nothing that makes the tool wait for ever."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_a_fifo_nobody_writes_to_does_not_hang(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo, 0o600)
        rc, out, err = run(["decode", "--keys", fifo, SOLAR], timeout=60)
        self.assertEqual((rc, out), (2, ""))
        self.assertEqual(err, f"ostrelble: key file {fifo} holds no key\n")

    def test_keys_from_standard_input_or_a_pipe(self):
        keys = f"# from a secret manager\n{DEV1} {KEY}\n"
        for path in ("-", "/dev/stdin"):
            with self.subTest(path=path):
                rc, out, err = run(["decode", "--json", "--keys", path, f"{DEV1} {SOLAR}"], stdin=keys)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(json_lines(out)[0]["battery_voltage_v"], 13.24)
        # What <(secret-manager show ...) hands over: /dev/fd/N of a pipe.
        r, w = os.pipe()
        try:
            os.write(w, keys.encode())
            os.close(w)
            proc = subprocess.run([cli_support.TOOL, "decode", "--json", "--keys", f"/dev/fd/{r}", f"{DEV1} {SOLAR}"],
                                  pass_fds=(r,), capture_output=True, timeout=60)
        finally:
            os.close(r)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(json_lines(proc.stdout.decode())[0]["battery_voltage_v"], 13.24)

    def test_a_long_key_file_through_a_pipe_is_read_whole(self):
        # A pipe is read into a buffer that grows as it fills: a line across
        # each growth, and the last line, must arrive intact.
        lines = "".join(f"C1:00:00:00:{i >> 8:02X}:{i & 0xFF:02X} {KEY} device {i}\n" for i in range(400))
        keys = lines + f"{DEV1} {KEY} the last one\n"
        self.assertGreater(len(keys), 4 * 4096)
        rc, out, err = run(["decode", "--json", "--keys", "-", f"{DEV1} {SOLAR}", f"C1:00:00:00:00:4F {SOLAR}"],
                           stdin=keys)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([r["name"] for r in json_lines(out)], ["the last one", "device 79"])

    def test_standard_input_holding_the_keys_holds_no_advertisements(self):
        for path, more in (("-", []), ("/dev/stdin", []), ("-", ["--file", "-"]), ("/dev/stdin", ["--file", "-"])):
            with self.subTest(path=path, more=more):
                rc, out, err = run(["decode", "--keys", path] + more, stdin=f"{DEV1} {KEY}\n")
                self.assertEqual((rc, out), (2, ""))
                self.assertIn("the keys came from standard input, so give the advertisements as arguments", err)

    def test_a_key_file_is_bounded_at_1_mib(self):
        line = f"{DEV1} {KEY}\n"
        mib = 1024 * 1024
        for size, ok in ((mib, True), (mib + 1, False)):
            with self.subTest(size=size):
                path = owner_only(self.path("big"), "#" * (size - len(line) - 1) + "\n" + line)
                rc, _, err = run(["decode", "--keys", path, f"{DEV1} {SOLAR}"])
                self.assertEqual(rc, 0 if ok else 2, err)
                if not ok:
                    self.assertEqual(err, f"ostrelble: cannot read key file {path}: over 1 MiB, far more than "
                                          "keys take; is it the right file?\n")
        # A pipe has no size to look at: reading stops after the bound, the
        # writer's next write fails.
        r, w = os.pipe()
        written = [0]

        def writer():
            chunk = b"#" * 65535 + b"\n"
            try:
                while written[0] < 64 * mib:
                    written[0] += os.write(w, chunk)
            except BrokenPipeError:
                pass
            finally:
                os.close(w)

        t = threading.Thread(target=writer)
        t.start()
        try:
            proc = subprocess.run([cli_support.TOOL, "decode", "--keys", f"/dev/fd/{r}", SOLAR], pass_fds=(r,),
                                  capture_output=True, timeout=60)
        finally:
            os.close(r)
            t.join(60)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"over 1 MiB", proc.stderr)
        self.assertLess(written[0], 64 * mib)

    def test_what_is_neither_a_file_nor_a_pipe_is_refused(self):
        sock_path = self.path("socket")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind(sock_path)
        cases = [
            ("/dev/zero", "not a regular file or a pipe"),
            (self.dir.name, "a directory"),
            (sock_path, "No such device or address"),
        ]
        for path, why in cases:
            with self.subTest(path=path):
                rc, out, err = run(["decode", "--keys", path, SOLAR], timeout=60)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, f"ostrelble: cannot read key file {path}: {why}\n")

    def test_a_key_file_without_a_key_is_refused(self):
        for text in ("", "# only a comment\n\n"):
            with self.subTest(text=text):
                path = owner_only(self.path("empty"), text)
                rc, _, err = run(["decode", "--keys", path, "--key", KEY, SOLAR])
                self.assertEqual(rc, 2)
                self.assertEqual(err, f"ostrelble: key file {path} holds no key\n")


class Redaction(unittest.TestCase):
    """Every way the command line can go wrong, with the key in every
    spelling: run() fails the test if any ten digits of it show."""

    # (what goes wrong, arguments around the key K, a word the message must still hold)
    PATHS = [
        ("unknown option", ["decode", "--frobnicate", "--key", "<K>", SOLAR], "--frobnicate"),
        ("unknown option with the key as its value", ["decode", "--frobnicate=<K>", SOLAR], "--frobnicate"),
        ("misspelt --key", ["decode", "--kye", "<K>", SOLAR], "--kye"),
        ("misspelt --key=", ["decode", "--kye=<K>", SOLAR], "--kye"),
        ("misspelt --key with an address", ["decode", f"--kye={DEV1}=<K>", SOLAR], "--kye"),
        ("misspelt subcommand", ["decdoe", "--key", "<K>", SOLAR], "decdoe"),
        ("the key where the command goes", ["<K>"], "not expected"),
        ("--key before the command", ["--key", "<K>", "decode", SOLAR], "--key"),
        ("an extra word after the command", ["frob", "<K>"], "frob"),
        ("a flag given the key as its value", ["decode", "--json=<K>", SOLAR], "ostrelble: "),
        ("--key missing its value at the end", ["decode", "--json", "<K>", "--key"], "--key"),
        ("--key twice without addresses", ["decode", "--key", "<K>", "--key", "<K>", SOLAR], "more than one key"),
        ("the key given to --keys", ["decode", "--keys", "<K>", SOLAR], "cannot read key file"),
        ("the key given to --keys=", ["decode", "--keys=<K>", SOLAR], "cannot read key file"),
        ("options that exclude each other", ["decode", "--quiet", "--verbose", "--key", "<K>", SOLAR], "--quiet"),
        ("outputs that exclude each other", ["decode", "--json", "--csv", "--key", "<K>", SOLAR], "--json"),
        ("the key with one digit too many", ["decode", "--key", "<K>0", SOLAR], "--key"),
        ("unknown option of scan", ["scan", "--frobnicate", "--key", "<K>"], "--frobnicate"),
        ("misspelt --key of scan", ["scan", "--kye=<K>"], "--kye"),
    ]

    def test_no_error_path_shows_the_key(self):
        for form, k in spellings(KEY) + [("second key, GUID", spellings(KEY2)[7][1])]:
            for what, args, word in self.PATHS:
                args = [a.replace("<K>", k) for a in args]
                with self.subTest(form=form, path=what):
                    rc, out, err = run(args)  # fails on a leak
                    self.assertEqual(rc, 2, err)
                    self.assertEqual(out, "")
                    self.assertIn(word, err)

    def test_help_and_version_show_no_key(self):
        for form, k in spellings(KEY):
            for args in (["decode", "--key", k, "--help"], ["--help", "decode", "--key", k], ["--version", k]):
                with self.subTest(form=form, args=args[0]):
                    rc, _, _ = run(args)  # fails on a leak
                    self.assertIn(rc, (0, 2))

    def test_the_process_list_stops_showing_keys(self):
        for form, k in spellings(KEY):
            for args in (["--key", k], ["--key", f"{DEV1}={k}"], [f"--key={k}"]):
                with self.subTest(form=form, args=args[0][:6]):
                    proc = subprocess.Popen([cli_support.TOOL, "decode"] + args, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    try:
                        # Once a line is answered the arguments are parsed and scrubbed.
                        proc.stdin.write(f"{DEV1} {SOLAR}\n".encode())
                        proc.stdin.flush()
                        self.assertIn(b"13.24 V", proc.stdout.readline())
                        with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
                            cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
                        self.assertEqual(leaks(cmdline), [])
                        self.assertIn("decode", cmdline)
                    finally:
                        proc.stdin.close()
                        proc.wait(timeout=60)
                        proc.stdout.close()
                        proc.stderr.close()


if __name__ == "__main__":
    main(__doc__)
