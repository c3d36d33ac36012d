# SPDX-License-Identifier: MIT
"""Decodes against the independent model: random payloads of every family,
encrypted with python3-cryptography, compared field by field, through both
AES providers; n/a sentinels; every error code."""
from __future__ import annotations

import math
from dataclasses import fields as dataclasses_fields
import random
import struct

import pytest
from ostrelble_model import (FAMILY_OF, KEY, KEY_HEX, MIN_PAYLOAD, STATE_NAMES, UNSUPPORTED, ad_structures,
                             advertisement, random_case)

import ostrelble
from ostrelble import _ostrelble

CLASSES = {1: ostrelble.SolarCharger, 2: ostrelble.BatteryMonitor, 3: ostrelble.Inverter,
           4: ostrelble.DcdcConverter, 8: ostrelble.AcCharger}
CASES_PER_TYPE = 400


def check(reading: ostrelble.Reading, case_expect: dict[str, tuple[object, object]]) -> None:
    assert set(case_expect) == {f for f in reading.__dataclass_fields__}
    for name, (exact, shown) in case_expect.items():
        value = getattr(reading, name)
        assert value == shown and (value is None) == (shown is None), (name, value, shown)
        # Whole-unit fields are ints (as the tool prints them), stepped ones floats.
        assert isinstance(value, int) == isinstance(shown, int), (name, value, shown)
        got = reading.exact(name)
        if exact is None:
            assert got is None, name
        else:
            # Bit for bit: the single-precision value, not just close to it.
            assert struct.pack("<d", float(got)) == struct.pack("<d", float(exact)), (name, got, exact)


@pytest.mark.parametrize("record_type", sorted(FAMILY_OF))
def test_random_payloads_decode_as_the_model_predicts(record_type: int, cipher: str) -> None:
    rng = random.Random(f"{record_type}-{cipher}")
    for _ in range(CASES_PER_TYPE):
        case = random_case(rng, record_type)
        reading = ostrelble.decode(case.adv, KEY)
        assert type(reading) is CLASSES[case.family]
        check(reading, case.expect)
        # The same from the bytes after the company identifier, and with the key as text.
        assert ostrelble.decode_manufacturer_data(case.adv[2:], KEY_HEX) == reading


def test_state_is_an_enum_member_where_the_library_names_it_else_a_plain_int() -> None:
    rng = random.Random(7)
    seen = set()
    for _ in range(3000):
        case = random_case(rng, 1)
        reading = ostrelble.decode(case.adv, KEY)
        assert isinstance(reading, ostrelble.SolarCharger)
        code = case.expect["state"][0]
        seen.add(code)
        if code in STATE_NAMES:
            assert reading.state is ostrelble.State[STATE_NAMES[code]]
        else:
            assert type(reading.state) is int and reading.state == code
    assert {3, 252, 14} <= seen
    assert reading.device_type is ostrelble.DeviceType.SOLAR_CHARGER


def test_sentinels_read_none_and_the_largest_real_values_do_not() -> None:
    # AC charger: every field n/a, then every field one below its sentinel.
    def ac(values: list[tuple[int, int]]) -> bytes:
        acc, pos = 0, 0
        for v, w in values:
            acc |= v << pos
            pos += w
        return acc.to_bytes(13, "little")

    widths = [8, 8, 13, 11, 13, 11, 13, 11, 7, 9]
    all_na = ac([(0, 8), (0, 8)] + [((1 << w) - 1, w) for w in widths[2:]])
    r = ostrelble.decode(advertisement(8, all_na), KEY)
    assert isinstance(r, ostrelble.AcCharger)
    assert [r.voltage1_v, r.current1_a, r.voltage2_v, r.current2_a, r.voltage3_v, r.current3_a, r.temperature_c,
            r.ac_current_a] == [None] * 8
    top = ac([(0, 8), (0, 8)] + [((1 << w) - 2, w) for w in widths[2:]])
    r = ostrelble.decode(advertisement(8, top), KEY)
    assert isinstance(r, ostrelble.AcCharger)
    assert (r.voltage1_v, r.current1_a, r.temperature_c, r.ac_current_a) == (81.9, 204.6, 86, 51.0)

    # Solar load 0x1FF is n/a, 0x1FE is 51.0 A; the upper 7 bits are not part of it.
    for load, want in [(0x1FF, None), (0xFFFF, None), (0x1FE, 51.0), (0xFE00, 0.0)]:
        plain = bytes([3, 0]) + bytes(8) + load.to_bytes(2, "little")
        r = ostrelble.decode(advertisement(1, plain), KEY)
        assert isinstance(r, ostrelble.SolarCharger) and r.load_current_a == want, hex(load)

    # Battery monitor: the aux input is a voltage, a temperature or neither.
    for mode, voltage, temperature in [(0, 300.0, None), (1, None, None), (2, None, 26.85), (3, None, None)]:
        plain = bytes(6) + (30000).to_bytes(2, "little") + bytes([mode]) + bytes(6)
        r = ostrelble.decode(advertisement(2, plain), KEY)
        assert isinstance(r, ostrelble.BatteryMonitor)
        assert (r.aux_voltage_v, r.temperature_c, r.aux_mode) == (voltage, temperature, mode)
        # A zero consumption is -0.0 in the record, 0.0 once rounded.
        assert r.consumed_ah == 0.0 and math.copysign(1, r.consumed_ah) == 1
        exact = r.exact("consumed_ah")
        assert isinstance(exact, float) and exact == 0.0 and math.copysign(1, exact) == -1


def test_values_are_rounded_to_their_step_and_keep_the_exact_float() -> None:
    plain = bytes([3, 0]) + (1324).to_bytes(2, "little") + bytes(8)
    r = ostrelble.decode(advertisement(1, plain), KEY)
    assert isinstance(r, ostrelble.SolarCharger)
    assert r.battery_voltage_v == 13.24
    assert r.exact("battery_voltage_v") == struct.unpack("<f", struct.pack("<f", 13.24))[0] != 13.24
    with pytest.raises(KeyError):
        r.exact("no_such_field")


def errors_case(name: str) -> bytes:
    rng = random.Random(name)
    return random_case(rng, 1).adv


ERRORS = [
    # (what, advertisement, class, code)
    ("empty", b"", ostrelble.Truncated, -2),
    ("nine bytes", errors_case("x")[:9], ostrelble.Truncated, -2),
    ("other company", b"\x4c\x00" + errors_case("x")[2:], ostrelble.NotOurs, -1),
    ("other kind", errors_case("x")[:2] + b"\x11" + errors_case("x")[3:], ostrelble.NotProductAdvertisement, -3),
    ("key-check byte", errors_case("x")[:9] + bytes([KEY[0] ^ 1]) + errors_case("x")[10:], ostrelble.KeyMismatch,
     -4),
]
# A payload one byte short of each family's minimum.
ERRORS += [(f"short type {t}", advertisement(t, bytes(MIN_PAYLOAD[f] - 1)), ostrelble.Truncated, -2)
           for t, f in FAMILY_OF.items()]


@pytest.mark.parametrize("what,adv,cls,code", ERRORS, ids=[e[0] for e in ERRORS])
def test_every_error_has_its_class_and_code(what: str, adv: bytes, cls: type[ostrelble.DecodeError],
                                            code: int) -> None:
    with pytest.raises(cls) as info:
        ostrelble.decode(adv, KEY)
    assert info.value.code == code
    assert isinstance(info.value, ostrelble.DecodeError) and isinstance(info.value, ValueError)
    assert str(info.value) == _ostrelble.strerror(code)
    assert KEY_HEX not in repr(info.value) + str(info.value)


def test_unsupported_types_carry_their_record_type() -> None:
    for record_type in UNSUPPORTED:
        with pytest.raises(ostrelble.UnsupportedType) as info:
            ostrelble.decode(advertisement(record_type, bytes(21)), KEY)
        assert info.value.code == -5 and info.value.record_type == record_type
    assert str(info.value) == "unsupported type: record type 255 (unknown)"
    with pytest.raises(ostrelble.UnsupportedType, match=r"record type 7 \(kq device\)"):
        ostrelble.decode(advertisement(7, bytes(21)), KEY)


def test_a_failing_cipher_is_a_crypto_error() -> None:
    adv = random_case(random.Random(1), 2).adv
    _ostrelble.set_cipher("failing")
    try:
        with pytest.raises(ostrelble.CryptoError) as info:
            ostrelble.decode(adv, KEY)
        assert info.value.code == -6
        # Checks before the cipher still come first.
        with pytest.raises(ostrelble.KeyMismatch):
            ostrelble.decode(adv, bytes([KEY[0] ^ 1]) + KEY[1:])
    finally:
        _ostrelble.set_cipher(ostrelble.cipher)
    assert isinstance(ostrelble.decode(adv, KEY), ostrelble.BatteryMonitor)


def test_the_hardware_cipher_is_installed_at_import_where_the_cpu_has_one() -> None:
    assert ostrelble.cipher == ("hardware" if _ostrelble.has_hardware_aes() else "software")
    if not _ostrelble.has_hardware_aes():
        with pytest.raises(ValueError):
            _ostrelble.set_cipher("hardware")


def test_predicates_agree_with_the_decoder() -> None:
    rng = random.Random(3)
    for what, adv, cls, code in ERRORS:
        assert ostrelble.is_product_advertisement(adv) == (code not in (-1, -2, -3) or what.startswith("short"))
    adv = random_case(rng, 4).adv
    assert ostrelble.key_matches(adv, KEY) and ostrelble.key_matches(adv, KEY_HEX)
    assert not ostrelble.key_matches(adv, bytes([KEY[0] ^ 0x80]) + KEY[1:])
    # A filter, not a proof: a wrong key with the same first byte passes it.
    assert ostrelble.key_matches(adv, KEY[:1] + bytes(15))


def test_find_manufacturer_data_in_raw_advertising_data() -> None:
    rng = random.Random(5)
    case = random_case(rng, 3)
    ad = ad_structures(case.adv, rng)
    found = ostrelble.find_manufacturer_data(ad)
    assert found == case.adv
    assert ostrelble.decode(found, KEY) == ostrelble.decode(case.adv, KEY)
    # None: only another company's structure; a structure that runs past the end.
    assert ostrelble.find_manufacturer_data(b"\x02\x01\x06\x05\xff\x4c\x00\x01\x02") is None
    assert ostrelble.find_manufacturer_data(ad[:-len(b"Ostrel") - 2 - 5]) is None
    assert ostrelble.find_manufacturer_data(b"") is None
    # A zero length byte ends the data.
    assert ostrelble.find_manufacturer_data(b"\x00" + ad) is None


def test_reading_classes_must_match_the_tools_table() -> None:
    """configure() at import checks each class against the tool's field
    table; a class that lacks a field or has one more is refused, and the
    classes in use stay as they were."""
    from dataclasses import dataclass, make_dataclass

    lacking = make_dataclass("Lacking", [(f.name, object) for f in dataclasses_fields(ostrelble.SolarCharger)
                                         if f.name != "load_current_a"], bases=(ostrelble._readings._Decoded,),
                             frozen=True, slots=True)

    @dataclass(frozen=True, slots=True)
    class Extra(ostrelble.SolarCharger):
        humidity_percent: float = 0.0

    for bad, message in [(lacking, "has no field load_current_a"), (Extra, "humidity_percent")]:
        with pytest.raises(RuntimeError, match=message):
            _ostrelble.configure({1: bad}, {}, dict(ostrelble.LOOKUPS), ostrelble.parse_key)
    assert type(ostrelble.decode(advertisement(1, bytes(12)), KEY)) is ostrelble.SolarCharger
    # Field order is the table's order too, which to_dict() follows.
    table = [name for name, kind, _ in _ostrelble.field_table(1) if kind != "text"]
    assert [f.name for f in dataclasses_fields(ostrelble.SolarCharger)] == ["device_type"] + table[1:]


def test_the_package_version_is_the_librarys() -> None:
    import os
    import re

    with open(os.path.join(os.environ["OSTRELBLE_SOURCE_DIR"], "include", "ostrelble.h"), encoding="utf-8") as f:
        header = re.search(r'^#define OSTRELBLE_VERSION_STRING "([^"]+)"', f.read(), re.M)
    # The library compiled in says the same.
    assert header is not None and ostrelble.__version__ == header.group(1) == _ostrelble.version
