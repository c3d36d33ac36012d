#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The gateway's throughput: a capture of advertisements from many devices
published to a local mosquitto at QoS 1, beside the JSON-to-stdout path.
Prints a Markdown table: readings per second, the tool's peak memory and
the messages an independent subscriber did not get.

Usage: bench/gateway_bench.py TOOL [--count 100000] [--devices 50] [--qos 1]

The capture is text lines 'ADDRESS HEX' made here with python3-cryptography
(AES-128-CTR, counter = nonce little-endian + 14 zero bytes): the reference
solar charger's plaintext under the test key with a new nonce per
advertisement, so every line is different data. Nothing here is a test:
the run reports, it does not judge.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cli"))
import broker  # noqa: E402
from cli_support import KEY  # noqa: E402

PLAINTEXT = bytes.fromhex("03002c05360078005401ff5fa1a2a3a4a5a6a7a8a9")
HEADER = bytes.fromhex("e1021060a00001")  # company, product, model, readout type, record type


def capture(path, count, devices):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    key = bytes.fromhex(KEY)
    with open(path, "w") as f:
        for i in range(count):
            nonce = (i % 65535).to_bytes(2, "little")
            enc = Cipher(algorithms.AES(key), modes.CTR(nonce + bytes(14))).encryptor()
            data = HEADER + nonce + key[:1] + enc.update(PLAINTEXT)
            d = i % devices
            f.write(f"AA:BB:CC:00:{d >> 8:02X}:{d & 0xFF:02X} {data.hex()}\n")


def timed(argv, stdout):
    """Runs argv; returns (seconds, peak RSS in KiB, exit status, stderr)."""
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_maxrss, proc.returncode, err.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tool")
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--devices", type=int, default=50)
    ap.add_argument("--qos", type=int, default=1)
    args = ap.parse_args()
    broker.require(broker.MOSQUITTO, modules=("paho.mqtt.client", "cryptography"))

    with tempfile.TemporaryDirectory() as d:
        cap = os.path.join(d, "capture.txt")
        capture(cap, args.count, args.devices)
        rows = []

        s, rss, rc, err = timed([args.tool, "decode", "--key", KEY, "--file", cap, "--json", "--quiet"],
                                subprocess.DEVNULL)
        if rc != 0:
            sys.exit(f"--json run failed ({rc}): {err}")
        rows.append(("--json > /dev/null", s, rss, "-"))

        # The broker keeps everything for the subscriber, however far behind it falls.
        with broker.Broker(d, extra=["max_queued_messages 0", "max_inflight_messages 0"]) as b, \
                broker.Subscriber(b.port, topics=("ostrelble/+/state",)) as sub:
            s, rss, rc, err = timed([args.tool, "decode", "--key", KEY, "--file", cap, "--quiet", "--no-discovery",
                                     "--mqtt", f"mqtt://127.0.0.1:{b.port}", "--mqtt-qos", str(args.qos)],
                                    subprocess.DEVNULL)
            if rc != 0:
                sys.exit(f"--mqtt run failed ({rc}): {err}")
            try:
                sub.wait_for(lambda m: len(m) >= args.count, "every message at the subscriber", timeout=300)
            except AssertionError:
                pass
            lost = args.count - len(sub.snapshot())
        rows.append((f"--mqtt, QoS {args.qos}", s, rss, str(lost)))

    print(f"{args.count} advertisements from {args.devices} devices, text capture via --file\n")
    print("| output | readings/s | wall time | peak memory | messages lost |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for name, s, rss, lost in rows:
        print(f"| {name} | {args.count / s:,.0f} | {s:.2f} s | {rss / 1024:.1f} MiB | {lost} |")


if __name__ == "__main__":
    main()
