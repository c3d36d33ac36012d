#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Failures of the tool's own input and output: reported once, never taken
for success.

Usage: test_io_failures.py TOOL [TestClass ...]
"""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import cli_support
from cli_support import KEY, SOLAR, leaks, main

DECODE = ["decode", "--key", KEY]


def tool(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, preexec_fn=None, restore_signals=True):
    """Runs the tool with the given standard streams; (status, stdout, stderr)."""
    proc = subprocess.run([cli_support.TOOL] + args, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          preexec_fn=preexec_fn, restore_signals=restore_signals, timeout=120)
    err = proc.stderr.decode("utf-8", "replace")
    assert not leaks(err), err
    return proc.returncode, proc.stdout, err


def close_stdout():
    os.close(1)


class OutputFailures(unittest.TestCase):
    """Every write is checked: the first failure is said once, exit 1."""

    # What writes to standard output, from a reading to the help texts.
    WRITERS = [
        ("a reading", DECODE + [SOLAR]),
        ("a reading as JSON", DECODE + ["--json", SOLAR]),
        ("a CSV header and row", DECODE + ["--csv", SOLAR]),
        ("help", ["--help"]),
        ("decode --help", ["decode", "--help"]),
        ("version", ["--version"]),
    ]

    def test_a_full_disk(self):
        for what, args in self.WRITERS:
            with self.subTest(what), open("/dev/full", "wb") as full:
                rc, _, err = tool(args, stdout=full)
                self.assertEqual((rc, err), (1, "ostrelble: writing output: No space left on device\n"))

    def test_a_full_disk_met_while_a_piped_pcap_is_quiet(self):
        """The write fails in the idle flush, inside libpcap's read of the
        pipe: said once, exit 1, not unwound through libpcap's C code."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
        import capture_writer as cw
        ad = cw.flags() + cw.manufacturer(0x02E1, bytes.fromhex(SOLAR)[2:])
        report = cw.le_advertising_report([(0, 0, "C1:00:00:00:00:01", ad, -60)])
        pcap = cw.pcap_bytes(187, [(1700000000000000, cw.h4_event(report))])
        with open("/dev/full", "wb") as full:
            proc = subprocess.Popen([cli_support.TOOL] + DECODE + ["--file", "-"], stdin=subprocess.PIPE,
                                    stdout=full, stderr=subprocess.PIPE)
            proc.stdin.write(pcap)
            proc.stdin.flush()  # the pipe stays open: the reading leaves on the tool's idle tick
            try:
                err = proc.stderr.read().decode("utf-8", "replace")  # until the tool exits
            finally:
                proc.stdin.close()
            rc = proc.wait(timeout=120)
            proc.stderr.close()
        self.assertEqual((rc, err), (1, "ostrelble: writing output: No space left on device\n"))

    def test_a_closed_standard_output(self):
        for what, args in self.WRITERS:
            with self.subTest(what):
                rc, _, err = tool(args, stdout=None, preexec_fn=close_stdout)
                self.assertEqual((rc, err), (1, "ostrelble: writing output: Bad file descriptor\n"))

    def stream_into_a_pipe_closed_after_one_line(self, preexec_fn, restore_signals):
        """`ostrelble decode < long | head -1`: returns (status, stderr)."""
        with tempfile.TemporaryFile() as stream:
            # Far more output than a pipe holds, so the tool still writes
            # after the reader has gone.
            stream.write((SOLAR + "\n").encode() * 100000)
            stream.seek(0)
            proc = subprocess.Popen([cli_support.TOOL] + DECODE, stdin=stream, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, preexec_fn=preexec_fn, restore_signals=restore_signals)
            try:
                self.assertIn(b"13.24 V", proc.stdout.readline())
                proc.stdout.close()
                err = proc.stderr.read().decode()
                return proc.wait(timeout=120), err
            finally:
                proc.kill()
                proc.wait()
                proc.stderr.close()

    def test_a_reader_that_goes_away_with_sigpipe_ignored(self):
        # As under systemd, which starts services with SIGPIPE ignored.
        rc, err = self.stream_into_a_pipe_closed_after_one_line(
            lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN), False)
        self.assertEqual((rc, err), (1, "ostrelble: writing output: Broken pipe\n"))

    def test_a_reader_that_goes_away_with_sigpipe_default(self):
        # What a shell shows as 141: the tool dies of the signal, silently.
        rc, err = self.stream_into_a_pipe_closed_after_one_line(
            lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL), True)
        self.assertEqual((rc, err), (-signal.SIGPIPE, ""))


class InputFailures(unittest.TestCase):
    """A read error on standard input is an error, not the end of input."""

    def test_standard_input_that_cannot_be_read(self):
        fd = os.open("/", os.O_RDONLY)  # read() on a directory fails with EISDIR
        try:
            rc, out, err = tool(DECODE, stdin=fd)
        finally:
            os.close(fd)
        self.assertEqual((rc, out, err), (1, b"", "ostrelble: reading standard input: Is a directory\n"))


if __name__ == "__main__":
    main(__doc__)
