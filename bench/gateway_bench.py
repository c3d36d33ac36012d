#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The gateway's throughput: a capture of advertisements from many devices
published to a local mosquitto at QoS 1, beside the JSON-to-stdout path.
Prints a Markdown table: readings per second, the tool's and the broker's
CPU per reading, the tool's peak memory and the messages an independent
subscriber (mosquitto_sub) did not get, against a stock and a tuned
mosquitto in the same run.

Usage: bench/gateway_bench.py TOOL [--count 100000] [--devices 50] [--qos 1]

The capture is text lines 'ADDRESS HEX' made here with python3-cryptography
(tests/common/advertisement.py): the reference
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
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))
import advertisement  # noqa: E402
import broker  # noqa: E402
from cli_support import KEY  # noqa: E402

PLAINTEXT = bytes.fromhex("03002c05360078005401ff5fa1a2a3a4a5a6a7a8a9")


def capture(path, count, devices):
    key = bytes.fromhex(KEY)
    with open(path, "w") as f:
        for i in range(count):
            data = advertisement.advertisement(key, PLAINTEXT, nonce=i % 65535)
            d = i % devices
            f.write(f"AA:BB:CC:00:{d >> 8:02X}:{d & 0xFF:02X} {data.hex()}\n")


def timed(argv, workdir):
    """Runs argv, standard output to /dev/null; returns (seconds, peak RSS
    in KiB, exit status, stderr). /usr/bin/time measures the tool alone, not
    the Python that forks it."""
    report = os.path.join(workdir, "time.txt")
    t0 = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M %U %S"] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.monotonic() - t0
    with open(report) as f:
        rss, user, system = f.read().split()[-3:]
    timed.cpu = float(user) + float(system)
    return seconds, int(rss), proc.returncode, proc.stderr.decode("utf-8", "replace")


def cpu_of(pid):
    """User plus system seconds of a running process, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def settled(count, want, quiet=10.0, timeout=120):
    """What count() reaches: `want`, or what it stays at for `quiet` seconds
    (a broker that dropped some has nothing more to send), at most `timeout`."""
    deadline = time.monotonic() + timeout
    last, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        n = count()
        if n >= want:
            return n
        if n != last:
            last, since = n, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return n
        time.sleep(0.1)
    return count()


class Counter:
    """mosquitto_sub counting the state messages, subscribed before the run."""

    def __init__(self, port, workdir):
        self.path = os.path.join(workdir, "received.txt")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-v",
                                      "-t", "ostrelble/+/state", "-t", "bench/ready"], stdout=self.out)
        port_probe = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", "bench/ready", "-m", "1"]

        def ready():
            subprocess.run(port_probe, check=True)
            return self.lines("bench/ready") > 0

        broker.wait_until(ready, "mosquitto_sub to subscribe")

    def lines(self, prefix):
        self.out.flush()
        with open(self.path, "rb") as f:
            return sum(1 for line in f if line.startswith(prefix.encode()))

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.out.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tool")
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--devices", type=int, default=50)
    ap.add_argument("--qos", type=int, default=1)
    args = ap.parse_args()
    broker.require(broker.MOSQUITTO, "mosquitto_sub", "mosquitto_pub", "/usr/bin/time", modules=("cryptography",))

    with tempfile.TemporaryDirectory() as d:
        cap = os.path.join(d, "capture.txt")
        capture(cap, args.count, args.devices)
        rows = []

        s, rss, rc, err = timed([args.tool, "decode", "--key", KEY, "--file", cap, "--json", "--quiet"], d)
        if rc != 0:
            sys.exit(f"--json run failed ({rc}): {err}")
        rows.append(("--json > /dev/null", s, rss, "-", timed.cpu, None))

        # A stock mosquitto, and one tuned to keep everything for a subscriber
        # however far behind it falls: the stock one drops beyond 1000 queued.
        for label, extra in [("stock mosquitto", []),
                             ("tuned mosquitto", ["max_queued_messages 0", "max_inflight_messages 0"])]:
            bdir = os.path.join(d, label.split()[0])
            os.mkdir(bdir)
            with broker.Broker(bdir, extra=extra) as b:
                mqtt = [args.tool, "decode", "--key", KEY, "--file", cap, "--quiet", "--no-discovery",
                        "--mqtt", f"mqtt://127.0.0.1:{b.port}", "--mqtt-qos", str(args.qos)]
                # First with nobody subscribed: the broker only acknowledges.
                s, rss, rc, err = timed(mqtt, d)
                if rc != 0:
                    sys.exit(f"--mqtt run failed ({rc}): {err}")
                rows.append((f"--mqtt, QoS {args.qos}, {label}, no subscriber", s, rss, "-", timed.cpu, None))
                counter = Counter(b.port, d)
                try:
                    before = cpu_of(b.proc.pid)
                    s, rss, rc, err = timed(mqtt, d)
                    received = settled(lambda: counter.lines("ostrelble/"), args.count)
                    broker_cpu = cpu_of(b.proc.pid) - before
                    lost = args.count - received
                finally:
                    counter.close()
                rows.append((f"--mqtt, QoS {args.qos}, {label}, mosquitto_sub at QoS 1", s, rss, str(lost), timed.cpu,
                             broker_cpu))

    print(f"{args.count} advertisements from {args.devices} devices, text capture via --file\n")
    print("| output | readings/s | wall time | tool CPU/reading | broker CPU/reading | peak memory | messages lost |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name, s, rss, lost, cpu, broker_cpu in rows:
        per = f"{cpu / args.count * 1e6:.1f} µs"
        bper = "-" if broker_cpu is None else f"{broker_cpu / args.count * 1e6:.1f} µs"
        print(f"| {name} | {args.count / s:,.0f} | {s:.2f} s | {per} | {bper} | {rss / 1024:.1f} MiB | {lost} |")


if __name__ == "__main__":
    main()
