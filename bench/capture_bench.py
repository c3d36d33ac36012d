#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tool's whole path, capture file -> JSON Lines on standard output.

Makes a pcap (link type 201, HCI H4 with direction) of COUNT advertisements
from 50 devices, each with its own key, one LE Advertising Report per
packet, then measures in one run:
  - the tool's rate (advertisements per second, wall and CPU time on one core)
    and its peak memory (getrusage of the child), on the whole file and on a
    tenth of it, so constant memory shows as equal figures;
  - instructions per advertisement under callgrind, the difference of two
    runs (the whole path minus start-up);
  - tshark -T fields extracting only the manufacturer data of the same file.

Usage: capture_bench.py TOOL [--count N] [--callgrind-count N] [--no-tshark]
Needs /usr/bin/python3 with python3-cryptography, GNU time, valgrind, tshark.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))
import advertisement  # noqa: E402
import capture_writer as cw  # noqa: E402

DEVICES = 50
VARIANTS = 64  # distinct advertisements per device, cycled
T0 = 1797923400000000


def make_capture(path, keys_path, count):
    import random
    import struct

    rng = random.Random(12)
    devices = []
    for d in range(DEVICES):
        addr = "C1:00:00:00:%02X:%02X" % (d >> 8, d)
        key = bytes(rng.randrange(256) for _ in range(16))
        packets = []
        for v in range(VARIANTS):
            nonce = d * VARIANTS + v
            mfr = advertisement.advertisement(key, bytes(rng.randrange(256) for _ in range(21)), nonce=nonce,
                                              record_type=(1, 2, 3, 4, 8)[d % 5])
            ad = cw.flags() + cw.manufacturer(0x02E1, mfr[2:])
            event = cw.le_advertising_report([(0x03, 1, addr, ad, -40 - d)])
            packets.append(struct.pack(">I", 1) + cw.h4_event(event))
        devices.append((addr, key, packets))
    with open(keys_path, "w") as f:
        for addr, key, _ in devices:
            f.write(f"{addr} {key.hex()}\n")
    os.chmod(keys_path, 0o600)
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 201))
        chunk = []
        for i in range(count):
            _, _, packets = devices[i % DEVICES]
            p = packets[(i // DEVICES) % VARIANTS]
            t = T0 + i * 20
            chunk.append(struct.pack("<IIII", t // 1000000, t % 1000000, len(p), len(p)))
            chunk.append(p)
            if len(chunk) >= 20000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))


def timed(cmd, tmp):
    """(wall seconds, CPU seconds, peak RSS in KiB) of one run, its standard
    output thrown away. GNU time reports the figures: a child forked from
    this (large) Python process would count the parent's pages as its own."""
    report = os.path.join(tmp, "time.txt")
    with open(os.devnull, "wb") as null:
        t = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M"] + cmd, stdout=null,
                              stderr=subprocess.PIPE)
        wall = time.perf_counter() - t
    if proc.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {proc.stderr.decode()}")
    with open(report) as f:
        user, system, rss = f.read().split()[-3:]
    return wall, float(user) + float(system), int(rss)


def callgrind_instructions(cmd):
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    m = re.search(r"Collected : (\d+)", proc.stderr.decode())
    if not m:
        sys.exit("callgrind gave no instruction count")
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("tool")
    ap.add_argument("--count", type=int, default=1000000)
    ap.add_argument("--callgrind-count", type=int, default=20000)
    ap.add_argument("--no-tshark", action="store_true")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        cap, keys = os.path.join(tmp, "bench.pcap"), os.path.join(tmp, "keys")
        small = os.path.join(tmp, "small.pcap")
        tenth = os.path.join(tmp, "tenth.pcap")
        t = time.perf_counter()
        make_capture(cap, keys, args.count)
        make_capture(tenth, keys, max(args.count // 10, 1))
        make_capture(small, keys, args.callgrind_count)
        print(f"capture: {args.count} advertisements from {DEVICES} devices, "
              f"{os.path.getsize(cap) / 1e6:.1f} MB, made in {time.perf_counter() - t:.1f} s", file=sys.stderr)

        tool = [os.path.abspath(args.tool), "decode", "--keys", keys, "--json", "--quiet", "--file"]
        # Each reading must be there: count the lines once.
        out = subprocess.run(tool + [cap], stdout=subprocess.PIPE, check=True).stdout
        readings = out.count(b"\n")
        if readings != args.count:
            sys.exit(f"the tool printed {readings} readings, not {args.count}")
        del out

        wall, cpu, rss = min((timed(tool + [cap], tmp) for _ in range(3)), key=lambda r: r[0])
        _, _, rss_tenth = timed(tool + [tenth], tmp)
        # GNU time counts CPU time in 10 ms steps: a small run may show none.
        cpu_rate = f"{args.count / cpu:,.0f} adv/s (CPU)" if cpu >= 0.05 else "too short a run for a CPU figure"
        rows = [("tool, capture -> JSON Lines", f"{args.count / wall:,.0f} adv/s (wall), {cpu_rate}")]
        rows.append(("tool, peak memory", f"{rss / 1024:.1f} MiB for {args.count:,} adv, "
                                          f"{rss_tenth / 1024:.1f} MiB for {max(args.count // 10, 1):,}"))

        if shutil.which("valgrind"):
            empty = os.path.join(tmp, "empty.pcap")
            make_capture(empty, keys, 0)
            base = callgrind_instructions(tool + [empty])
            full = callgrind_instructions(tool + [small])
            rows.append(("tool, instructions per advertisement (callgrind)",
                         f"{(full - base) / args.callgrind_count:,.0f} (over {args.callgrind_count:,} adv, start-up of "
                         f"{base:,} left out)"))

        if not args.no_tshark and shutil.which("tshark"):
            tshark = ["tshark", "-n", "-r", cap, "-T", "fields", "-e", "btcommon.eir_ad.entry.data"]
            twall, tcpu, _ = timed(tshark, tmp)
            rows.append(("tshark -T fields, manufacturer data only", f"{args.count / twall:,.0f} adv/s (wall)"))
            rows.append(("tool / tshark", f"{twall / wall:.0f} times the rate"))

    print("| What | Measured |")
    print("|---|---|")
    for what, figure in rows:
        print(f"| {what} | {figure} |")


if __name__ == "__main__":
    main()
