#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The central decoder's throughput: receivers' JSON reports from a local
mosquitto (--mqtt-in) decoded with --merge on, every advertisement heard
by three receivers. Prints a Markdown table: advertisements received per
second, the tool's and the broker's CPU per advertisement, and the counts
the tool gives (received = decoded + merged + skipped + failed + dropped),
in the same run.

Usage: bench/central_bench.py TOOL [--count 100000] [--devices 50] [--receivers 3]

The reports are made here with python3-cryptography
(tests/common/advertisement.py): the reference solar charger's plaintext
under the test key with a new nonce per advertisement. Each receiver is a
mosquitto_pub -l of its own, publishing its lines at QoS 0 as fast as it
can; the rate is what the tool took, from the first report sent to the
last one decoded or merged. Nothing here is a test: the run reports, it
does not judge.
"""
import argparse
import json
import os
import re
import signal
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


def reports(workdir, count, devices, receivers):
    """A file of reports per receiver: the same advertisements, each at its own RSSI."""
    key = bytes.fromhex(KEY)
    ads = [advertisement.advertisement(key, PLAINTEXT, nonce=i % 65535).hex() for i in range(count)]
    paths = []
    for r in range(receivers):
        path = os.path.join(workdir, f"receiver-{r}.txt")
        with open(path, "w") as f:
            for i, data in enumerate(ads):
                d = i % devices
                f.write(json.dumps({"id": f"AA:BB:CC:00:{d >> 8:02X}:{d & 0xFF:02X}", "rssi": -60 - 10 * r,
                                    "manufacturerdata": data}, separators=(",", ":")) + "\n")
        paths.append(path)
    return paths


def cpu_of(pid):
    """User plus system seconds of a running process (all its threads), from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def busy_until_idle(pid, quiet=0.5, timeout=300):
    """Waits until the process has used no CPU for `quiet` seconds; returns
    the time it last did."""
    deadline = time.monotonic() + timeout
    last, since = cpu_of(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.02)
        now = cpu_of(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return since
    return time.monotonic()


def run(tool, b, files, merge, workdir):
    argv = [tool, "decode", "--key", KEY, "--mqtt-in", f"mqtt://127.0.0.1:{b.port}", "--mqtt-in-topic",
            "bench/+/BTtoMQTT/#", "--mqtt-in-queue", "1000000", "--json"]
    if merge:
        argv += ["--merge", str(merge)]
    err_path = os.path.join(workdir, "central.err")
    out_path = os.path.join(workdir, "central.json")
    with open(err_path, "wb") as err, open(out_path, "wb") as out:
        proc = subprocess.Popen(argv, stdout=out, stderr=err)
        try:
            # Subscribed once a retained report of a device of its own comes through.
            probe = "bench/probe/BTtoMQTT/x"
            report = json.loads(open(files[0]).readline())
            report["id"] = "AA:BB:CC:FF:FF:FF"
            subprocess.run(["mosquitto_pub", "-p", str(b.port), "-t", probe, "-r", "-m", json.dumps(report)],
                           check=True)
            broker.wait_until(lambda: os.path.getsize(out_path) > 0 or proc.poll() is not None, "the probe's reading")
            subprocess.run(["mosquitto_pub", "-p", str(b.port), "-t", probe, "-r", "-n"], check=True)
            busy_until_idle(proc.pid)
            tool_before, broker_before = cpu_of(proc.pid), cpu_of(b.proc.pid)
            t0 = time.monotonic()
            pubs = [subprocess.Popen(["mosquitto_pub", "-p", str(b.port), "-q", "0", "-l", "-t",
                                      f"bench/receiver-{i}/BTtoMQTT/undecoded"], stdin=open(path, "rb"))
                    for i, path in enumerate(files)]
            for p in pubs:
                p.wait(timeout=300)
            done = busy_until_idle(proc.pid)
            tool_cpu, broker_cpu = cpu_of(proc.pid) - tool_before, cpu_of(b.proc.pid) - broker_before
        finally:
            proc.send_signal(signal.SIGINT)
            proc.wait(timeout=60)
    text = open(err_path, encoding="utf-8", errors="replace").read()
    m = re.search(r"mqtt-in: (\d+) received: (\d+) decoded, (\d+) merged \(--merge\), (\d+) skipped, (\d+) failed, "
                  r"(\d+) dropped", text)
    if m is None:
        sys.exit(f"no counts from the tool:\n{text}")
    received, decoded, merged, skipped, failed, dropped = map(int, m.groups())
    if decoded + merged + skipped + failed + dropped != received:
        sys.exit(f"the tool's counts do not add up:\n{text}")
    received, decoded, skipped = received - 2, decoded - 1, skipped - 1  # the probe and its removal
    return received, decoded, merged, dropped, done - t0, tool_cpu, broker_cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tool")
    ap.add_argument("--count", type=int, default=100000, help="advertisements (each heard by every receiver)")
    ap.add_argument("--devices", type=int, default=1000)
    ap.add_argument("--receivers", type=int, default=3)
    args = ap.parse_args()
    broker.require(broker.MOSQUITTO, "mosquitto_pub", modules=("cryptography",))

    rows = []
    with tempfile.TemporaryDirectory() as d:
        files = reports(d, args.count, args.devices, args.receivers)
        for label, merge in [("--merge 5", 5), ("no --merge", 0)]:
            bdir = os.path.join(d, str(merge))
            os.mkdir(bdir)
            with broker.Broker(bdir) as b:
                rows.append((label,) + run(args.tool, b, files, merge, d))

    print(f"{args.count} advertisements from {args.devices} devices, each heard by {args.receivers} receivers "
          f"(mosquitto_pub -l at QoS 0), decoded from the broker with --mqtt-in --json to a file\n")
    print("| run | received/s | wall time | tool CPU/advertisement | broker CPU/advertisement | received | "
          "decoded | merged | dropped |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for label, received, decoded, merged, dropped, seconds, tool_cpu, broker_cpu in rows:
        per = received if received else 1
        print(f"| {label} | {received / seconds:,.0f} | {seconds:.2f} s | {tool_cpu / per * 1e6:.2f} µs | "
              f"{broker_cpu / per * 1e6:.2f} µs | {received} | {decoded} | {merged} | {dropped} |")


if __name__ == "__main__":
    main()
