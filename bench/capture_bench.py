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
    runs (the whole path minus start-up), for each output (JSON Lines, text,
    CSV, Influx, a Prometheus file), and for JSON Lines again with
    --many-devices devices (default 10,000) each keyed, heard four times;
    and the start-up's instructions (reading a 50-line key file among them);
  - tshark -T fields extracting only the manufacturer data of the same file.

  - with --http: the rate fed through a pipe, with and without --http and a
    page open (an event stream read as it comes, /api/devices and /metrics
    fetched every 100 ms), by the wall clock until the pipe is drained and
    by the CPU time of the tool's pipeline thread (the decoder and every
    sink's write; the page's own threads are apart), and the instructions
    --http adds to that thread under callgrind.

Usage: capture_bench.py TOOL [--count N] [--callgrind-count N] [--many-devices N] [--no-tshark] [--http]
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


def make_capture(path, keys_path, count, devices=DEVICES, variants=VARIANTS):
    import random
    import struct

    rng = random.Random(12)
    made = []
    for d in range(devices):
        addr = "C1:00:00:%02X:%02X:%02X" % ((d >> 16) & 0xFF, (d >> 8) & 0xFF, d & 0xFF)
        key = bytes(rng.randrange(256) for _ in range(16))
        packets = []
        for v in range(variants):
            nonce = (d * variants + v) & 0xFFFF
            # A named state first (bulk), as a real device sends one for long: a reading that can be right.
            plain = bytes([3]) + bytes(rng.randrange(256) for _ in range(20))
            mfr = advertisement.advertisement(key, plain, nonce=nonce,
                                              record_type=(1, 2, 3, 4, 8)[d % 5])
            ad = cw.flags() + cw.manufacturer(0x02E1, mfr[2:])
            event = cw.le_advertising_report([(0x03, 1, addr, ad, -40 - d % 50)])
            packets.append(struct.pack(">I", 1) + cw.h4_event(event))
        made.append((addr, key, packets))
    with open(keys_path, "w") as f:
        for addr, key, _ in made:
            f.write(f"{addr} {key.hex()}\n")
    os.chmod(keys_path, 0o600)
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 201))
        chunk = []
        for i in range(count):
            _, _, packets = made[i % devices]
            p = packets[(i // devices) % variants]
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


def thread_cpu_ns(pid):
    """CPU time of the process's first thread (the tool's pipeline: decoding
    and every sink's write), in nanoseconds."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def piped_rate(cmd, cap, count, page):
    """(advertisements per second of wall time, per second of the pipeline
    thread's CPU time) with the capture written into the tool's standard
    input; with `page`, a client reads the event stream and polls the API
    throughout, as an open page would. The input stays open until the pipe
    is drained, so both figures are taken while the tool still runs."""
    import fcntl
    import http.client
    import socket
    import struct
    import termios
    import threading

    proc = subprocess.Popen(cmd + ["-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stop = threading.Event()
    threads = []
    if page:
        line = proc.stderr.readline().decode()
        m = re.search(r"serving http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            sys.exit(f"the tool did not serve: {line}")
        port = int(m.group(1))
        events = socket.create_connection(("127.0.0.1", port))
        events.sendall(b"GET /events HTTP/1.1\r\nHost: bench\r\n\r\n")
        events.recv(65536)  # the stream is open

        def read_stream():
            while not stop.is_set() and events.recv(65536):
                pass

        def poll():
            while not stop.is_set():
                try:
                    for path in ("/api/devices", "/metrics"):
                        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                        c.request("GET", path)
                        c.getresponse().read()
                        c.close()
                except OSError:
                    return
                time.sleep(0.1)
        threads = [threading.Thread(target=read_stream, daemon=True), threading.Thread(target=poll, daemon=True)]
        for th in threads:
            th.start()
    cpu0 = thread_cpu_ns(proc.pid)
    # cat feeds the pipe: this process's threads share one interpreter lock
    # and would slow a feeder of their own, not the tool.
    t = time.perf_counter()
    subprocess.run(["cat", cap], stdout=proc.stdin, check=True)
    unread = bytearray(4)
    while True:
        fcntl.ioctl(proc.stdin.fileno(), termios.FIONREAD, unread)
        if struct.unpack("i", unread)[0] == 0:
            break
        time.sleep(0.0005)
    wall = time.perf_counter() - t
    # The last read's advertisements are decoded within a millisecond.
    time.sleep(0.05)
    cpu = (thread_cpu_ns(proc.pid) - cpu0) / 1e9
    proc.stdin.close()
    proc.wait()
    stop.set()
    if proc.returncode != 0:
        sys.exit(f"the tool failed: {proc.stderr.read().decode()}")
    return count / wall, count / cpu


def callgrind_first_thread(cmd, tmp):
    """Instructions of the process's first thread (the pipeline) alone."""
    import glob
    for f in glob.glob(os.path.join(tmp, "callgrind.*")):
        os.unlink(f)
    subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes",
                    "--callgrind-out-file=" + os.path.join(tmp, "callgrind.%p")] + cmd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    (first,) = glob.glob(os.path.join(tmp, "callgrind.*-01"))
    with open(first) as f:
        m = re.search(r"^summary: (\d+)", f.read(), re.M)
    if not m:
        sys.exit("callgrind gave no instruction count")
    return int(m.group(1))


def callgrind_instructions(cmd, options=()):
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *options] + cmd,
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
    ap.add_argument("--many-devices", type=int, default=10000,
                    help="devices (each with its own key) of the many-devices instruction count")
    ap.add_argument("--no-tshark", action="store_true")
    ap.add_argument("--http", action="store_true", help="also measure the cost of --http with a page open")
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

        if args.http:
            piped = tool[:-1] + ["--file"]
            served = tool[:-1] + ["--http", "127.0.0.1:0", "--file"]
            # Alternating pairs: the machine's speed drifts (other tenants,
            # clocks), and a pair's ratio cancels the drift the best of each
            # would keep. The median pair is shown, and the same made of two
            # runs without --http: what the machine alone makes of a pair.
            pairs = []
            for _ in range(7):
                pairs.append((piped_rate(piped, cap, args.count, False), piped_rate(served, cap, args.count, True)))
            pairs.sort(key=lambda p: p[1][0] / p[0][0])
            (plain_wall, plain_cpu), (served_wall, served_cpu) = pairs[len(pairs) // 2]
            spread = ", ".join(f"{100 * (p[1][0] / p[0][0] - 1):+.1f}" for p in pairs)
            same = sorted(100 * (piped_rate(piped, cap, args.count, False)[0] /
                                 piped_rate(piped, cap, args.count, False)[0] - 1) for _ in range(7))
            rows.append(("tool, piped capture -> JSON Lines (the median pair of 7)",
                         f"{plain_wall:,.0f} adv/s (wall), {plain_cpu:,.0f} adv/s (pipeline thread's CPU)"))
            rows.append(("the same with --http and a page open",
                         f"{served_wall:,.0f} adv/s (wall), {100 * (served_wall / plain_wall - 1):+.1f} %; "
                         f"{served_cpu:,.0f} adv/s (pipeline thread's CPU), "
                         f"{100 * (served_cpu / plain_cpu - 1):+.1f} %; all pairs (wall, %): {spread}"))
            rows.append(("two runs without --http, as a pair (the machine's noise)",
                         f"median {same[len(same) // 2]:+.1f} %; all pairs (wall, %): " +
                         ", ".join(f"{x:+.1f}" for x in same)))

        if shutil.which("valgrind"):
            empty = os.path.join(tmp, "empty.pcap")
            make_capture(empty, keys, 0)

            def per_advertisement(cmd_for, capture, count):
                """Instructions per advertisement of the whole path, start-up
                (reading the keys among it) left out; and the start-up."""
                base = callgrind_instructions(cmd_for(empty))
                return (callgrind_instructions(cmd_for(capture)) - base) / count, base

            def decode_to(*output):
                return lambda key_file: lambda capture: [os.path.abspath(args.tool), "decode", "--keys", key_file,
                                                         "--quiet", *output, "--file", capture]

            prom = os.path.join(tmp, "metrics.prom")
            outputs = [("JSON Lines", decode_to("--json")), ("text", decode_to()), ("CSV", decode_to("--csv")),
                       ("Influx", decode_to("--influx")), ("Prometheus file", decode_to("--prometheus", prom))]
            figures = {}
            for what, cmd_for in outputs:
                figures[what], base = per_advertisement(cmd_for(keys), small, args.callgrind_count)
                if what == "JSON Lines":
                    rows.append(("tool, instructions per advertisement (callgrind), JSON Lines",
                                 f"{figures[what]:,.0f} (over {args.callgrind_count:,} adv, start-up of "
                                 f"{base:,} left out)"))
                else:
                    rows.append((f"tool, instructions per advertisement (callgrind), {what}",
                                 f"{figures[what]:,.0f}, {100 * (figures[what] / figures['JSON Lines'] - 1):+.1f} % "
                                 f"against JSON Lines"))
            # Many devices, each with its own key: what finding the key (and
            # any per-device table) adds once there are more than a few.
            many = args.many_devices
            many_keys, many_cap = os.path.join(tmp, "many.keys"), os.path.join(tmp, "many.pcap")
            many_count = 4 * many
            make_capture(many_cap, many_keys, many_count, devices=many, variants=4)
            json_many = decode_to("--json")(many_keys)
            base = callgrind_instructions(json_many(empty))
            with_many = (callgrind_instructions(json_many(many_cap)) - base) / many_count
            rows.append((f"tool, instructions per advertisement (callgrind), JSON Lines, {many:,} devices",
                         f"{with_many:,.0f}, {100 * (with_many / figures['JSON Lines'] - 1):+.1f} % against "
                         f"{DEVICES} devices (start-up of {base:,} with {many:,} keys left out)"))
            start = callgrind_instructions(decode_to("--json")(keys)(empty))
            reading = callgrind_instructions(decode_to("--json")(keys)(empty),
                                             ["--toggle-collect=cli::read_protected_file*"])
            rows.append(("tool, start-up instructions (callgrind)",
                         f"{start:,} with a key file of {DEVICES} keys ({os.path.getsize(keys):,} bytes), "
                         f"{reading:,} of them reading that file"))
            if args.http:
                # The figure the machine's noise cannot blur: what --http adds
                # to the pipeline thread (the page's threads run beside it).
                served = tool[:-1] + ["--http", "127.0.0.1:0", "--file"]
                plain = (callgrind_first_thread(tool + [small], tmp) -
                         callgrind_first_thread(tool + [empty], tmp)) / args.callgrind_count
                with_http = (callgrind_first_thread(served + [small], tmp) -
                             callgrind_first_thread(served + [empty], tmp)) / args.callgrind_count
                rows.append(("pipeline thread, instructions per advertisement, with --http (callgrind)",
                             f"{with_http:,.0f} against {plain:,.0f} without, {100 * (with_http / plain - 1):+.1f} %"))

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
