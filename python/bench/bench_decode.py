#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time ostrelble.decode per call beside a pure-Python decoder on top of
python3-cryptography, the way Python code decodes these advertisements
without the package.

  bench_decode.py [--calls N] [--repeat R]

Prints a Markdown table: best of R runs of N calls each, per call. Goals:
decode at most 1.5 us per call, at least 10 times the pure-Python speed,
Reading.to_dict() at most twice decode's time;
reported, not enforced (figures from a busy machine mean little).
"""
from __future__ import annotations

import argparse
import json
import platform
import struct
import sys
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import ostrelble

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "common"))
from advertisement import ctr  # noqa: E402  (python3-cryptography's AES-CTR)

# The tests' reference advertisements and key (scripts/make_reference_vectors.py).
with open(Path(__file__).resolve().parents[2] / "tests" / "common" / "reference_vectors.json",
          encoding="utf-8") as _f:
    _REFERENCE = json.load(_f)
KEY_HEX: str = _REFERENCE["key"]
KEY = bytes.fromhex(KEY_HEX)
ADVS = {v["what"]: bytes.fromhex(v["advertisement"]) for v in _REFERENCE["vectors"]
        if v["name"] in ("solar", "batmon", "accharger")}


def f32(x: float) -> float:
    return float(struct.unpack("<f", struct.pack("<f", x))[0])


def pure_python_decode(data: bytes, key: bytes) -> dict[str, Any]:
    """A straightforward decoder: header checks, AES-CTR from cryptography,
    fields by struct, rounded to their step. Solar chargers and battery
    monitors only."""
    if len(data) < 10:
        raise ValueError("truncated")
    if data[0:2] != b"\xe1\x02":
        raise ValueError("not ostrel")
    if data[2] != 0x10:
        raise ValueError("not product adv")
    if data[9] != key[0]:
        raise ValueError("key mismatch")
    model_id, readout, record_type, nonce = struct.unpack_from("<HBBH", data, 3)
    p = ctr(key, nonce, data[10:31])
    out: dict[str, Any] = {"type": record_type, "record_type": record_type, "model_id": model_id,
                           "readout_type": readout, "nonce": nonce}
    if record_type == 1:
        if len(p) < 12:
            raise ValueError("truncated")
        state, error, bv, bc, yld, pv, load = struct.unpack_from("<BBhhHHH", p)
        load &= 0x1FF
        out.update(state=state, error=error, battery_voltage_v=round(f32(bv * f32(0.01)), 2),
                   battery_current_a=round(f32(bc * f32(0.1)), 1), pv_power_w=pv, yield_today_wh=yld * 10,
                   load_current_a=None if load == 0x1FF else round(f32(load * f32(0.1)), 1))
    elif record_type == 2:
        if len(p) < 15:
            raise ValueError("truncated")
        remaining, voltage, alarm, aux = struct.unpack_from("<HhHH", p)
        mode = p[8] & 3
        current = (p[8] >> 2) | (p[9] << 6) | (p[10] << 14)
        if current & (1 << 21):
            current -= 1 << 22
        consumed = p[11] | (p[12] << 8) | ((p[13] & 0x0F) << 16)
        soc = (p[13] >> 4) | ((p[14] & 0x3F) << 4)
        kelvin = f32(aux * f32(0.01))
        out.update(voltage_v=round(f32(voltage * f32(0.01)), 2), current_a=round(f32(current * f32(0.001)), 3),
                   soc_percent=round(f32(soc * f32(0.1)), 1), consumed_ah=round(-f32(consumed * f32(0.1)), 1) + 0.0,
                   remaining_minutes=remaining,
                   temperature_c=round(f32(kelvin - f32(273.15)), 2) if mode == 2 else None,
                   aux_voltage_v=round(kelvin, 2) if mode == 0 else None, aux_mode=mode, alarm=alarm)
    else:
        raise ValueError("unsupported type")
    return out


def per_call_ns(fn: Callable[[], object], calls: int, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter_ns()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter_ns() - t0) / calls)
    return best


def cpu_name() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--calls", type=int, default=200_000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    # Both decoders agree before either is timed.
    for name in ("solar charger", "battery monitor"):
        ours = ostrelble.decode(ADVS[name], KEY).to_dict()
        theirs = pure_python_decode(ADVS[name], KEY)
        assert all(ours[k] == v for k, v in theirs.items()), (name, ours, theirs)

    decode = ostrelble.decode
    rows = []
    for name, adv in ADVS.items():
        ns = per_call_ns(lambda: decode(adv, KEY), args.calls, args.repeat)
        rows.append((f"`decode`, {name}", ns))
    if ostrelble.cipher == "hardware":
        from ostrelble import _ostrelble
        _ostrelble.set_cipher("software")
        adv = ADVS["solar charger"]
        rows.append(("`decode`, solar charger, built-in software AES",
                     per_call_ns(lambda: decode(adv, KEY), args.calls, args.repeat)))
        _ostrelble.set_cipher("hardware")
    # to_dict() of a decoded reading, against decode() itself: the goal is
    # at most twice decode's time.
    dict_ratio = {}
    for name, adv in ADVS.items():
        reading = decode(adv, KEY)
        ns = per_call_ns(reading.to_dict, args.calls, args.repeat)
        rows.append((f"`Reading.to_dict`, {name}", ns))
        dict_ratio[name] = ns / next(t for n, t in rows if n == f"`decode`, {name}")
    payload = ADVS["solar charger"][2:]
    rows.append(("`decode_manufacturer_data`, solar charger, key as hex text",
                 per_call_ns(lambda: ostrelble.decode_manufacturer_data(payload, KEY_HEX), args.calls, args.repeat)))
    ours = {name: ns for name, ns in rows}
    pure = {}
    for name in ("solar charger", "battery monitor"):
        adv = ADVS[name]
        pure[name] = per_call_ns(lambda: pure_python_decode(adv, KEY), max(args.calls // 10, 1), args.repeat)
        rows.append((f"pure Python on cryptography, {name}", pure[name]))

    print(f"Machine: {cpu_name()}, {platform.python_implementation()} {platform.python_version()}, "
          f"AES: {ostrelble.cipher}; best of {args.repeat} runs of {args.calls} calls\n")
    print("| call | per call | vs. pure Python |")
    print("|---|---:|---:|")
    for name, ns in rows:
        family = next((f for f in pure if name.endswith(f) and name.startswith("`decode`")), None)
        ratio = f"{pure[family] / ns:.0f}x faster" if family else ""
        print(f"| {name} | {ns / 1000:.2f} us | {ratio} |")
    worst = max(ns for name, ns in rows if name.startswith("`decode`") and "software" not in name)
    slowest_ratio = min(pure[f] / ours[f"`decode`, {f}"] for f in pure)
    dict_worst = max(dict_ratio.values())
    print(f"\nGoals: decode <= 1.5 us per call ({'met' if worst <= 1500 else 'missed'}: {worst / 1000:.2f} us), "
          f">= 10x pure Python ({'met' if slowest_ratio >= 10 else 'missed'}: {slowest_ratio:.0f}x), "
          f"to_dict <= 2x decode ({'met' if dict_worst <= 2 else 'missed'}: "
          + ", ".join(f"{n} {r:.1f}x" for n, r in dict_ratio.items()) + ")")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
