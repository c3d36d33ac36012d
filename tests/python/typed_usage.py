# SPDX-License-Identifier: MIT
"""Code written against the package the way its users write it; checked with
mypy --strict (ctest python.mypy_strict), never run."""
from __future__ import annotations

from pathlib import Path

import ostrelble

KEYS = ostrelble.Keys.from_file(Path("~/.config/ostrelble/keys").expanduser())


def battery_voltage(mfr: bytes) -> float | None:
    try:
        reading = ostrelble.decode(mfr, "3f7a1c9e5b2d8046f1e3a5c7092b4d6e")
    except ostrelble.UnsupportedType as e:
        print(e.record_type, e.code)
        return None
    except ostrelble.DecodeError:
        return None
    if isinstance(reading, ostrelble.SolarCharger):
        if reading.state == ostrelble.State.BULK and reading.load_current_a is not None:
            return reading.battery_voltage_v + reading.load_current_a * 0.0
        return reading.battery_voltage_v
    if isinstance(reading, ostrelble.BatteryMonitor):
        return reading.voltage_v
    exact = reading.exact("battery_voltage_v")
    return float(exact) if exact is not None else None


def from_raw(ad: bytes) -> dict[str, object] | None:
    mfr = ostrelble.find_manufacturer_data(ad)
    if mfr is None or not ostrelble.is_product_advertisement(mfr):
        return None
    key = KEYS.for_address("AA:BB:CC:00:00:01")
    if key is None or not ostrelble.key_matches(mfr, key):
        return None
    return ostrelble.decode_manufacturer_data(mfr[2:], key).to_dict()


class Info:
    address = "AA:BB:CC:00:00:01"
    manufacturer_data: dict[int, bytes] = {}


reading = ostrelble.from_service_info(Info(), {"AA:BB:CC:00:00:01": ostrelble.parse_key("00" * 16)})
if reading is not None:
    kind: ostrelble.DeviceType = reading.device_type
    print(kind.name, reading.nonce)


# The helpers' protocols fit the real Home Assistant and bleak classes.
def typed_callbacks() -> None:
    from bleak.backends.device import BLEDevice
    from bleak.backends.scanner import AdvertisementData
    from home_assistant_bluetooth import BluetoothServiceInfo, BluetoothServiceInfoBleak

    def on_service_info(info: BluetoothServiceInfo) -> ostrelble.Reading | None:
        return ostrelble.from_service_info(info, KEYS)

    def on_bleak_info(info: BluetoothServiceInfoBleak) -> ostrelble.Reading | None:
        return ostrelble.from_service_info(info, {info.address: KEYS.default or b"\0" * 16})

    def on_bleak(device: BLEDevice, data: AdvertisementData) -> float | None:
        reading = ostrelble.from_bleak(device, data, KEYS)
        return reading.battery_voltage_v if isinstance(reading, ostrelble.Inverter) else None

    print(on_service_info, on_bleak_info, on_bleak)


# Fixtures: a reading into the bytes a device would send, and back.
fixture: dict[str, ostrelble.FieldValue] = {"state": "bulk", "battery_voltage_v": 13.24, "load_current_a": None}
sent: bytes = ostrelble.encode(fixture, "00" * 16, record_type=1, nonce=0x1234, model_id=0xA060)
again: bytes = ostrelble.encode(ostrelble.decode(sent, "00" * 16), "00" * 16, raw_codes=True, fill=bytes(21))
print(sent.hex(), again == sent)
