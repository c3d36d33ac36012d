#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the ostrelble benchmarks once and prints one Markdown table of the
medians, then the ratios that the performance goals are stated in, all from
that same run. With --callgrind it also counts instructions per decode under
valgrind. Build first:

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRELBLE_BUILD_BENCH=ON
    cmake --build build/bench
    scripts/bench_table.py --build build/bench --callgrind
"""
import argparse
import json
import os
import platform
import re
import subprocess
import sys
import tempfile

FAMILIES = ["solar", "batmon", "inverter", "dcdc", "ac"]


def run_benchmarks(exe, repetitions, min_time, filt):
    cmd = [exe, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
           "--benchmark_report_aggregates_only=true", f"--benchmark_min_time={min_time}"]
    if filt:
        cmd.append(f"--benchmark_filter={filt}")
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    data = json.loads(out)
    medians = {}
    for b in data["benchmarks"]:
        # A single repetition reports no aggregates: its one run is the median.
        wanted = "median" if repetitions > 1 else None
        if b.get("aggregate_name") != wanted:
            continue
        medians[b["run_name"]] = b
    return data["context"], medians


def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale


def count_instructions(exe, provider, family, calls):
    """Instructions inside ostrelble_decode (callees included) per call."""
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        res = subprocess.run(
            ["valgrind", "--tool=callgrind", "--toggle-collect=ostrelble_decode",
             f"--callgrind-out-file={out_file}", exe, provider, str(calls), family],
            capture_output=True, text=True)
        if res.returncode != 0:
            return None
        m = re.search(r"Collected : (\d+)", res.stderr)
        decodes = re.search(r"decodes (\d+), failures 0", res.stdout)
        if not m or not decodes:
            return None
        return int(m.group(1)) / int(decodes.group(1))


def verdict(ok):
    if ok is None:
        return ""
    return "met" if ok else "**not met**"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/bench", help="build directory with OSTRELBLE_BUILD_BENCH=ON")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", type=float, default=0.2, help="seconds per repetition")
    ap.add_argument("--filter", default="", help="benchmark name filter (regex)")
    ap.add_argument("--callgrind", action="store_true", help="also count instructions per decode")
    ap.add_argument("--calls", type=int, default=2000, help="decodes per callgrind count")
    args = ap.parse_args()

    bench = os.path.join(args.build, "bench", "ostrelble_bench")
    counter = os.path.join(args.build, "bench", "ostrelble_decode_count")
    context, med = run_benchmarks(bench, args.repetitions, args.min_time, args.filter)

    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            names = [l.split(":", 1)[1].strip() for l in f if l.startswith("model name")]
        if names:
            cpu = names[0]
    except OSError:
        pass
    print(f"Machine: {cpu}, {context.get('num_cpus')} CPUs visible, "
          f"{context.get('mhz_per_cpu')} MHz, load average {context.get('load_avg')}; "
          f"{args.repetitions} repetitions of {args.min_time} s, medians.\n")

    print("| Benchmark | median ns | decodes/s |")
    print("|---|---:|---:|")
    for name, b in med.items():
        rate = b.get("items_per_second")
        print(f"| `{name}` | {ns(b):.1f} | {f'{rate / 1e6:.2f} M' if rate else ''} |")

    def get(name):
        return med.get(name)

    rows = []
    hw_fams = [f for f in FAMILIES if get(f"decode/hw/{f}") and get(f"decode/default/{f}")]
    if hw_fams:
        speedups = {f: ns(get(f"decode/default/{f}")) / ns(get(f"decode/hw/{f}")) for f in hw_fams}
        worst = min(speedups, key=speedups.get)
        rows.append(("decode, default / hw provider", "at least 15",
                     ", ".join(f"{f} {speedups[f]:.1f}" for f in hw_fams), speedups[worst] >= 15))
        evp = get("cipher21/openssl_evp_reused_ctx")
        if evp:
            vs_evp = {f: ns(evp) / ns(get(f"decode/hw/{f}")) for f in hw_fams}
            worst = min(vs_evp, key=vs_evp.get)
            rows.append(("bare EVP call (reused ctx) / decode through hw", "at least 4",
                         ", ".join(f"{f} {vs_evp[f]:.2f}" for f in hw_fams), vs_evp[worst] >= 4))
        same_key = get("cipher21/openssl_evp_reused_ctx_same_key")
        if same_key:
            rows.append(("EVP call, key left set, only the counter / decode through hw", "(context)",
                         ", ".join(f"{f} {ns(same_key) / ns(get(f'decode/hw/{f}')):.2f}" for f in hw_fams),
                         None))
        through = {f: get(f"decode/passthrough/{f}") for f in hw_fams}
        if all(through.values()):
            rows.append(("decode without AES (pass-through cipher) / decode through hw", "(context)",
                         ", ".join(f"{f} {ns(through[f]) / ns(get(f'decode/hw/{f}')):.2f}" for f in hw_fams),
                         None))
    for p in ["default", "hw"]:
        one, eight = get(f"decode_threads/{p}/real_time/threads:1"), get(f"decode_threads/{p}/real_time/threads:8")
        if one and eight:
            r = eight["items_per_second"] / one["items_per_second"]
            rows.append((f"decodes/s, 8 threads / 1 thread ({p})", "at least 6.5", f"{r:.2f}", r >= 6.5))

    if args.callgrind:
        for p, limit in [("default", 4500), ("hw", 400)]:
            counts = {f: count_instructions(counter, p, f, args.calls) for f in FAMILIES}
            counts = {f: c for f, c in counts.items() if c is not None}
            if counts:
                rows.append((f"instructions per decode ({p}, callgrind)", f"at most {limit}",
                             ", ".join(f"{f} {c:.0f}" for f, c in counts.items()),
                             all(c <= limit for c in counts.values())))

    if rows:
        print("\n| Ratio / count | goal | measured | |")
        print("|---|---|---|---|")
        for what, goal, measured, ok in rows:
            print(f"| {what} | {goal} | {measured} | {verdict(ok)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
