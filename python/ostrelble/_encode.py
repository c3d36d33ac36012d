# SPDX-License-Identifier: MIT
"""Readings back into advertisements, for fixtures and stand-in devices: the
library's encoder (encode/ in the repository), compiled into the extension."""
from __future__ import annotations

import enum
from collections.abc import Mapping

from . import _ostrelble
from ._keys import KeyArg, parse_key
from ._readings import Reading, State

#: What a field may be given as: a number, a name (a state's) or None (n/a).
FieldValue = float | int | str | None


def encode(reading: Reading | Mapping[str, FieldValue], key: KeyArg, *, record_type: int | None = None,
           model_id: int | None = None, readout_type: int | None = None, nonce: int | None = None,
           raw_codes: bool = False, fill: bytes = b"") -> bytes:
    """The manufacturer data a device sends for a reading: the inverse of decode().

    >>> import ostrelble
    >>> key = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e"
    >>> adv = ostrelble.encode({"state": "bulk", "battery_voltage_v": 13.24, "pv_power_w": 340},
    ...                        key, record_type=1, nonce=0x1234)
    >>> r = ostrelble.decode(adv, key)
    >>> r.battery_voltage_v, r.state.name, r.load_current_a
    (13.24, 'BULK', None)

    Args:
        reading: a decoded Reading, or field name -> value with the names of
            the tool's --json ("battery_voltage_v"; a state by number or
            name, "state_name" too). Header keys (record_type, model_id,
            readout_type, nonce) are used unless the arguments below say
            otherwise; the other *_name and source keys are checked or
            ignored. A field left out is None where the device can send
            "not available", else 0.
        key: 16 bytes, or a key as text (see parse_key).
        record_type: the advertisement's record type (1 solar charger, 2
            battery monitor, 3, 6, 11, 12 the inverter family, 4 DC-DC
            converter, 8 AC charger).
        model_id: the model identifier; default the reading's, else 0.
        readout_type: advertisement byte 5; default the reading's, else 0.
        nonce: 0 to 0xFFFF; default the reading's, else 0. A device sends
            a new one with every change.
        raw_codes: allow states and error codes without a name (every
            error but 0), to test how a receiver takes them.
        fill: the plaintext payload the fields are written over (at most 21
            bytes; zeros by default): the bits the decoder ignores come
            from here, and a fill longer than the layout makes the payload
            that long.

    Returns:
        The manufacturer data from the company identifier (e1 02) on.

    Raises:
        ValueError: a value out of its field's range, a field of another
            family, a state or error without a name, a record type without
            a layout; the message names the field and its range.
        TypeError: a value of another type.
    """
    values = reading.to_dict() if isinstance(reading, Reading) else dict(reading)
    pairs: list[tuple[str, float | str | None]] = []
    for name, value in values.items():
        if name == "plausible" and isinstance(value, bool):
            continue  # the decoder's judgement of a reading, not a value of it
        if isinstance(value, bool):
            raise TypeError(f"{name}: a number, a str or None, not bool")
        if isinstance(value, enum.Enum):
            value = value.value
        elif name == "state" and isinstance(value, str) and value.upper() in State.__members__:
            value = int(State[value.upper()])  # the enum's names too: "ABSORPTION"
        pairs.append((name, value))

    def given(v: int | None) -> int:
        return -1 if v is None else v

    header = (given(record_type), given(model_id), given(readout_type), given(nonce))
    raw_key = parse_key(key) if isinstance(key, str) else key
    return _ostrelble.encode(pairs, raw_key, header, raw_codes, bytes(fill))
