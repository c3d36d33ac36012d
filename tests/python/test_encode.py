# SPDX-License-Identifier: MIT
"""ostrelble.encode against the independent model: every random payload the
model packs (python3-cryptography's AES-CTR) decodes to a reading that encodes
back to the same bytes, and readings given as dicts decode to themselves."""
from __future__ import annotations

import random

import pytest
from ostrelble_model import FAMILY_OF, KEY, KEY_HEX, MIN_PAYLOAD, _adv, random_case

import ostrelble

CASES_PER_TYPE = 300
# The layout's payload size; the inverter's ninth byte on is its alarms.
LAYOUT = {**MIN_PAYLOAD, 3: 10}


def plaintext(adv: bytes) -> bytes:
    """The payload's first 21 bytes, decrypted by python3-cryptography."""
    return _adv.payload(adv, KEY, 31)


@pytest.mark.parametrize("record_type", sorted(FAMILY_OF))
def test_decoded_readings_encode_back_to_their_bytes(record_type: int) -> None:
    rng = random.Random(record_type * 7919)
    for _ in range(CASES_PER_TYPE):
        case = random_case(rng, record_type)
        reading = ostrelble.decode(case.adv, KEY)
        plain = plaintext(case.adv)
        again = ostrelble.encode(reading, KEY, raw_codes=True, fill=plain)
        assert ostrelble.decode(again, KEY) == reading
        if len(plain) >= LAYOUT[FAMILY_OF[record_type]]:
            # Over the payload's own bytes, the bits the decoder ignores too.
            assert again == case.adv[:31]
        # Over zeros: the same reading, the header as it was.
        zero = ostrelble.encode(reading, KEY, raw_codes=True)
        assert zero[:10] == case.adv[:10]
        assert len(zero) == 10 + LAYOUT[FAMILY_OF[record_type]]
        assert ostrelble.decode(zero, KEY) == reading


def test_a_dict_reading_and_its_options() -> None:
    adv = ostrelble.encode({"state": "ABSORPTION", "voltage1_v": 14.4, "current1_a": 10, "temperature_c": 35},
                           KEY_HEX, record_type=8, nonce=200, model_id=0xA339)
    r = ostrelble.decode(adv, KEY)
    assert isinstance(r, ostrelble.AcCharger)
    assert (r.state, r.voltage1_v, r.current1_a, r.voltage2_v, r.temperature_c, r.ac_current_a) == \
        (ostrelble.State.ABSORPTION, 14.4, 10.0, None, 35, None)
    assert (r.nonce, r.model_id) == (200, 0xA339)
    # A tool --json line's dict: its own header, names checked, sources ignored.
    line = {"line": 1, "address": None, **r.to_dict()}
    assert ostrelble.encode(line, KEY) == adv
    assert ostrelble.encode(line, KEY, nonce=201)[7:9] == b"\xc9\x00"


@pytest.mark.parametrize("values, options, message", [
    ({"battery_voltage_v": 400}, {"record_type": 1}, "battery_voltage_v: 400.00 is out of range (-327.68 to 327.67)"),
    ({"pv_power_w": 1}, {"record_type": 2}, "pv_power_w: a field of the solar charger, not of the battery monitor"),
    ({"state": 8}, {"record_type": 3}, "state: 8 has no name"),
    ({"error": 2}, {"record_type": 4}, "error: 2 has no name"),
    ({"soc_percent": None}, {"record_type": 2}, "soc_percent: cannot be null"),
    ({}, {"record_type": 7}, "record type 7 (kq device) has no payload layout"),
    ({}, {}, "no record type"),
])
def test_refusals_name_the_field(values: dict[str, ostrelble.FieldValue], options: dict[str, int],
                                 message: str) -> None:
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        ostrelble.encode(values, KEY, **options)


def test_wrong_types() -> None:
    with pytest.raises(TypeError):
        ostrelble.encode({"voltage_v": True}, KEY, record_type=2)
    with pytest.raises(TypeError):
        ostrelble.encode({"voltage_v": [1]}, KEY, record_type=2)  # type: ignore[dict-item]
    with pytest.raises(ValueError):
        ostrelble.encode({}, KEY, record_type=2, nonce=70000)
    with pytest.raises(ValueError):
        ostrelble.encode({}, KEY, record_type=2, fill=bytes(22))
