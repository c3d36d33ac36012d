# SPDX-License-Identifier: MIT
"""to_dict() equals the built tool's --json object for the same advertisement,
for the self-check's references and random advertisements of every family.

The tool's object also has keys about where the advertisement came from
(line, address, ...); those are the keys outside the tool's field table,
read from the extension, so this test follows the tool as it grows."""
from __future__ import annotations

import dataclasses
import json
import os
import random
import subprocess
from typing import Any

import pytest
from ostrelble_model import FAMILY_OF, KEY_HEX, REFERENCE_ADS, random_case

import ostrelble
from ostrelble import _ostrelble

TOOL = os.environ.get("OSTRELBLE_TOOL", "")
TABLE_NAMES = {name for family in (1, 2, 3, 4, 8) for name, _, _ in _ostrelble.field_table(family)}

pytestmark = pytest.mark.skipif(not os.access(TOOL, os.X_OK), reason="the tool was not built")


def tool_json(lines: list[str]) -> dict[int, dict[str, Any]]:
    """The tool's JSON object per input line number (lines that decoded)."""
    env = {k: v for k, v in os.environ.items() if k != "OSTRELBLE_KEY"}
    proc = subprocess.run([TOOL, "decode", "--key", KEY_HEX, "--json"], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, env=env, timeout=300)
    assert proc.returncode in (0, 1), proc.stderr
    objects = [json.loads(line) for line in proc.stdout.splitlines()]
    return {obj["line"]: obj for obj in objects}


def record_part(obj: dict[str, Any]) -> dict[str, Any]:
    return {k: v for k, v in obj.items() if k in TABLE_NAMES}


def same(ours: dict[str, Any], tool: dict[str, Any]) -> None:
    # A reading that cannot be right is marked alike (random data: most are).
    assert ours.get("plausible", True) == tool.get("plausible", True), (ours, tool)
    ours = {k: v for k, v in ours.items() if k != "plausible"}
    theirs = record_part(tool)
    assert list(ours) == list(theirs)  # same keys, same order
    for key, value in ours.items():
        want = theirs[key]
        assert value == want, (key, value, want)
        # The same JSON types: null, string, whole number or not.
        assert type(value) in (type(want), float if isinstance(want, int) else type(want)), (key, value, want)
        if isinstance(value, int) and not isinstance(want, float):
            assert type(value) is int and type(want) is int, key


def test_references_decode_as_the_tool_prints_them() -> None:
    ads = list(REFERENCE_ADS.values())
    by_line = tool_json(ads)
    compared = 0
    for number, adv in enumerate(ads, start=1):
        try:
            reading = ostrelble.decode(bytes.fromhex(adv), KEY_HEX)
        except ostrelble.UnsupportedType:
            assert number not in by_line
            continue
        same(reading.to_dict(), by_line[number])
        compared += 1
    assert compared == len(ads) - 1  # all but the record type without a decoder


@pytest.mark.parametrize("record_type", sorted(FAMILY_OF))
def test_random_advertisements_decode_as_the_tool_prints_them(record_type: int) -> None:
    rng = random.Random(f"json-{record_type}")
    cases = [random_case(rng, record_type) for _ in range(300)]
    by_line = tool_json([c.adv.hex() for c in cases])
    assert len(by_line) == len(cases)
    for number, case in enumerate(cases, start=1):
        reading = ostrelble.decode(case.adv, KEY_HEX)
        same(reading.to_dict(), by_line[number])
        # A reading made in Python (no decoded record behind it) gives the
        # same object by the package's own route.
        made = dataclasses.replace(reading)
        assert getattr(made, "_record", None) is None
        same(made.to_dict(), by_line[number])


def test_only_source_keys_lie_outside_the_field_table() -> None:
    obj = tool_json(["AA:BB:CC:00:00:01 " + REFERENCE_ADS["solar"]])[1]
    extra = [k for k in obj if k not in TABLE_NAMES]
    assert "line" in extra and "address" in extra
    # A field the tool adds to its table reaches the reading (configure() at
    # import refuses a class that lacks one), so nothing measured hides here.
    assert not any(k.endswith(("_v", "_a", "_w", "_wh", "_c", "_percent", "_ah")) for k in extra), extra
