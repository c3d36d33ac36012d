# SPDX-License-Identifier: MIT
"""An independent model of the advertisement format for the Python tests.

Builds plaintext payloads from field values by their bit layout, encrypts
them with python3-cryptography's AES-128-CTR and predicts what a decode must
give: the single-precision value of each measurement (computed with struct,
the way the C code multiplies two floats) and its rounding to the step the
tool prints. Nothing here calls the package under test.
"""
from __future__ import annotations

import json
import os
import random
import struct
import sys
from dataclasses import dataclass
from typing import Any

import cryptography  # noqa: F401  (the independent AES; advertisement.py imports it when used)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import advertisement as _adv  # noqa: E402

# The self-check's test key and reference advertisements, from the tests' one
# copy (made by scripts/make_reference_vectors.py).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "reference_vectors.json"),
          encoding="utf-8") as _f:
    _REFERENCE = json.load(_f)
KEY_HEX: str = _REFERENCE["key"]
KEY = bytes.fromhex(KEY_HEX)
REFERENCE_ADS: dict[str, str] = {v["name"]: v["advertisement"] for v in _REFERENCE["vectors"]}

# Record type -> family decoded; every other type has no decoder.
FAMILY_OF = {1: 1, 2: 2, 3: 3, 6: 3, 11: 3, 12: 3, 4: 4, 8: 8}
UNSUPPORTED = [t for t in range(256) if t not in FAMILY_OF]
# Shortest payload each family decodes.
MIN_PAYLOAD = {1: 12, 2: 15, 3: 9, 4: 8, 8: 13}
STATE_NAMES = {0: "OFF", 1: "LOW_POWER", 2: "FAULT", 3: "BULK", 4: "ABSORPTION", 5: "FLOAT", 6: "STORAGE",
               7: "EQUALIZE", 9: "INVERTING", 11: "POWER_SUPPLY", 252: "EXTERNAL_CONTROL"}


def f32(x: float) -> float:
    """x rounded to single precision."""
    return float(struct.unpack("<f", struct.pack("<f", x))[0])


def scaled(raw: int, k: float) -> float:
    """(float)raw * kf: the product of two floats is exact in a double, so
    one rounding to single precision gives the C result."""
    return f32(f32(raw) * f32(k))


def rounded(x: float, decimals: int) -> float:
    """The tool's rounding: to the step, half to even, never -0."""
    scale = 10.0 ** decimals
    steps = round(x * scale)
    return 0.0 if steps == 0 else steps / scale


def signed(v: int, bits: int) -> int:
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


def pack_bits(fields: list[tuple[int, int]], length: int) -> bytes:
    """(value, width) pairs, first field at the lowest bit, little-endian."""
    acc = 0
    pos = 0
    for value, width in fields:
        assert 0 <= value < (1 << width)
        acc |= value << pos
        pos += width
    return acc.to_bytes(length, "little")


def advertisement(record_type: int, plain: bytes, key: bytes = KEY, nonce: int = 0x1234, model_id: int = 0xA060,
                  readout_type: int = 0) -> bytes:
    return _adv.advertisement(key, plain, record_type=record_type, nonce=nonce, model_id=model_id,
                              readout_type=readout_type)


@dataclass
class Case:
    """One advertisement and what its decode must give: attribute -> (exact, rounded)."""

    adv: bytes
    family: int
    expect: dict[str, tuple[Any, Any]]


def number(expect: dict[str, tuple[Any, Any]], name: str, exact: float | None, decimals: int) -> None:
    if exact is None:
        expect[name] = (None, None)
    elif decimals == 0:
        expect[name] = (exact, int(rounded(exact, 0)))
    else:
        expect[name] = (exact, rounded(exact, decimals))


def integer(expect: dict[str, tuple[Any, Any]], name: str, value: int) -> None:
    expect[name] = (value, value)


def pick(rng: random.Random, bits: int, sentinel_share: float = 0.0) -> int:
    """A random raw value; all ones (n/a for the fields that have it) more often."""
    if sentinel_share and rng.random() < sentinel_share:
        return (1 << bits) - 1
    return rng.getrandbits(bits)


def solar(rng: random.Random) -> tuple[bytes, dict[str, tuple[Any, Any]]]:
    state, error, bv, bc, yld, pv = (rng.getrandbits(8), rng.getrandbits(8), rng.getrandbits(16),
                                     rng.getrandbits(16), rng.getrandbits(16), rng.getrandbits(16))
    load = pick(rng, 9, 0.25)
    plain = pack_bits([(state, 8), (error, 8), (bv, 16), (bc, 16), (yld, 16), (pv, 16), (load, 9),
                       (rng.getrandbits(7), 7)], 12)
    e: dict[str, tuple[Any, Any]] = {}
    integer(e, "state", state)
    integer(e, "error", error)
    number(e, "battery_voltage_v", scaled(signed(bv, 16), 0.01), 2)
    number(e, "battery_current_a", scaled(signed(bc, 16), 0.1), 1)
    number(e, "pv_power_w", float(pv), 0)
    integer(e, "yield_today_wh", yld * 10)
    number(e, "load_current_a", None if load == 0x1FF else scaled(load, 0.1), 1)
    return plain, e


def battery_monitor(rng: random.Random) -> tuple[bytes, dict[str, tuple[Any, Any]]]:
    rem, volt, alarm, aux = (rng.getrandbits(16) for _ in range(4))
    mode, cur, consumed, soc = rng.getrandbits(2), rng.getrandbits(22), rng.getrandbits(20), rng.getrandbits(10)
    plain = pack_bits([(rem, 16), (volt, 16), (alarm, 16), (aux, 16), (mode, 2), (cur, 22), (consumed, 20),
                       (soc, 10), (rng.getrandbits(2), 2)], 15)
    e: dict[str, tuple[Any, Any]] = {}
    number(e, "voltage_v", scaled(signed(volt, 16), 0.01), 2)
    number(e, "current_a", scaled(signed(cur, 22), 0.001), 3)
    number(e, "soc_percent", scaled(soc, 0.1), 1)
    number(e, "consumed_ah", -scaled(consumed, 0.1), 1)
    integer(e, "remaining_minutes", rem)
    number(e, "temperature_c", f32(scaled(aux, 0.01) - f32(273.15)) if mode == 2 else None, 2)
    number(e, "aux_voltage_v", scaled(aux, 0.01) if mode == 0 else None, 2)
    integer(e, "aux_mode", mode)
    integer(e, "alarm", alarm)
    return plain, e


def inverter(rng: random.Random) -> tuple[bytes, dict[str, tuple[Any, Any]]]:
    state, spare, bv, bc, power, alarms = (rng.getrandbits(8), rng.getrandbits(8), rng.getrandbits(16),
                                           rng.getrandbits(16), rng.getrandbits(24), rng.getrandbits(8))
    with_alarms = rng.random() < 0.8
    plain = pack_bits([(state, 8), (spare, 8), (bv, 16), (bc, 16), (power, 24), (alarms, 8)], 10)
    if not with_alarms:
        plain = plain[:9]
    e: dict[str, tuple[Any, Any]] = {}
    integer(e, "state", state)
    number(e, "battery_voltage_v", scaled(bv, 0.01), 2)
    number(e, "battery_current_a", scaled(signed(bc, 16), 0.01), 2)
    number(e, "ac_power_w", float(signed(power, 24)), 0)
    integer(e, "alarms", alarms if with_alarms else 0)
    return plain, e


def dcdc(rng: random.Random) -> tuple[bytes, dict[str, tuple[Any, Any]]]:
    state, error, vin, vout, iout = (rng.getrandbits(8), rng.getrandbits(8), rng.getrandbits(16),
                                     rng.getrandbits(16), rng.getrandbits(16))
    plain = pack_bits([(state, 8), (error, 8), (vin, 16), (vout, 16), (iout, 16)], 8)
    e: dict[str, tuple[Any, Any]] = {}
    integer(e, "state", state)
    integer(e, "error", error)
    number(e, "input_voltage_v", scaled(vin, 0.01), 2)
    number(e, "output_voltage_v", scaled(vout, 0.01), 2)
    number(e, "output_current_a", scaled(iout, 0.01), 2)
    return plain, e


def ac_charger(rng: random.Random) -> tuple[bytes, dict[str, tuple[Any, Any]]]:
    state, error = rng.getrandbits(8), rng.getrandbits(8)
    outs = [(pick(rng, 13, 0.3), pick(rng, 11, 0.3)) for _ in range(3)]
    temp, ac = pick(rng, 7, 0.3), pick(rng, 9, 0.3)
    bits = [(state, 8), (error, 8)]
    for v, c in outs:
        bits += [(v, 13), (c, 11)]
    plain = pack_bits(bits + [(temp, 7), (ac, 9)], 13)
    e: dict[str, tuple[Any, Any]] = {}
    integer(e, "state", state)
    integer(e, "error", error)
    for i, (v, c) in enumerate(outs, start=1):
        number(e, f"voltage{i}_v", None if v == 0x1FFF else scaled(v, 0.01), 2)
        number(e, f"current{i}_a", None if c == 0x7FF else scaled(c, 0.1), 1)
    number(e, "temperature_c", None if temp == 0x7F else float(temp) - 40.0, 0)
    number(e, "ac_current_a", None if ac == 0x1FF else scaled(ac, 0.1), 1)
    return plain, e


PAYLOADS = {1: solar, 2: battery_monitor, 3: inverter, 4: dcdc, 8: ac_charger}


def random_case(rng: random.Random, record_type: int, key: bytes = KEY) -> Case:
    family = FAMILY_OF[record_type]
    plain, expect = PAYLOADS[family](rng)
    # Devices pad to whole blocks sometimes; bytes past the 21st are ignored.
    # An inverter payload of 9 bytes stays so: a tenth would be its alarms.
    if len(plain) != 9:
        plain += bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 0, 3, 21 - len(plain), 30])))
    nonce, model_id, readout = rng.getrandbits(16), rng.getrandbits(16), rng.getrandbits(8)
    adv = advertisement(record_type, plain, key, nonce, model_id, readout)
    header: dict[str, tuple[Any, Any]] = {}
    integer(header, "device_type", family)
    integer(header, "record_type", record_type)
    integer(header, "model_id", model_id)
    integer(header, "readout_type", readout)
    integer(header, "nonce", nonce)
    return Case(adv, family, {**header, **expect})


def ad_structures(mfr: bytes, rng: random.Random) -> bytes:
    """mfr as an AD type 0xFF structure between others a scanner delivers."""
    flags = b"\x02\x01\x06"
    name = b"Ostrel"
    other = b"\x4c\x00" + bytes(rng.getrandbits(8) for _ in range(4))  # another company's data
    parts = [flags, bytes([len(other) + 1, 0xFF]) + other, bytes([len(mfr) + 1, 0xFF]) + mfr,
             bytes([len(name) + 1, 0x09]) + name]
    return b"".join(parts)
