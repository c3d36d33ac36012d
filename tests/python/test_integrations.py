# SPDX-License-Identifier: MIT
"""Readings from Home Assistant's BluetoothServiceInfo and bleak's
BLEDevice/AdvertisementData, the real classes from Debian's packages: our
device, a foreign company, a device without a key, a wrong key."""
from __future__ import annotations

import random
from typing import Any

import pytest
from bleak.backends.device import BLEDevice
from bleak.backends.scanner import AdvertisementData
from home_assistant_bluetooth import BluetoothServiceInfo, BluetoothServiceInfoBleak
from ostrelble_model import KEY, KEY_HEX, random_case

import ostrelble

DEV1, DEV2, DEV3 = "AA:BB:CC:00:00:01", "AA:BB:CC:00:00:02", "AA:BB:CC:00:00:03"
OTHER_KEY = bytes(range(1, 17))
RNG = random.Random(11)
SOLAR = random_case(RNG, 1)
BATMON = random_case(RNG, 2, OTHER_KEY)
APPLE = {0x004C: b"\x02\x15" + bytes(21)}


def bleak_pair(address: str, manufacturer_data: dict[int, bytes]) -> tuple[BLEDevice, AdvertisementData]:
    device = BLEDevice(address, "Ostrel", None, -60)
    adv = AdvertisementData(local_name="Ostrel", manufacturer_data=manufacturer_data, service_data={},
                            service_uuids=[], tx_power=None, rssi=-60, platform_data=())
    return device, adv


def service_info(address: str, manufacturer_data: dict[int, bytes]) -> BluetoothServiceInfo:
    return BluetoothServiceInfo(name="Ostrel", address=address, rssi=-60, manufacturer_data=manufacturer_data,
                                service_data={}, service_uuids=[], source="local")


KEYS = ostrelble.Keys({DEV1: KEY, DEV2: OTHER_KEY})
MAPPING: dict[str, Any] = {DEV1.lower(): KEY_HEX, DEV2: OTHER_KEY}

SITUATIONS = [
    # (address, manufacturer data, what decode of the company's bytes gives)
    (DEV1, {0x02E1: SOLAR.adv[2:]}, ostrelble.decode(SOLAR.adv, KEY)),
    (DEV2, {**APPLE, 0x02E1: BATMON.adv[2:]}, ostrelble.decode(BATMON.adv, OTHER_KEY)),
    (DEV1, APPLE, None),  # a foreign company only
    (DEV1, {}, None),
    (DEV3, {0x02E1: SOLAR.adv[2:]}, None),  # no key for this device
]


@pytest.mark.parametrize("keys", [KEYS, MAPPING], ids=["Keys", "dict"])
@pytest.mark.parametrize("address,data,want", SITUATIONS)
def test_home_assistant_and_bleak_objects(keys: Any, address: str, data: dict[int, bytes], want: Any) -> None:
    assert ostrelble.from_service_info(service_info(address, data), keys) == want
    device, adv = bleak_pair(address, data)
    assert ostrelble.from_bleak(device, adv, keys) == want
    # What Home Assistant's bluetooth integration hands to integrations.
    plain = BluetoothServiceInfo.from_advertisement(device, adv, "local")
    assert ostrelble.from_service_info(plain, keys) == want
    bleak_info = BluetoothServiceInfoBleak(plain.name, address, -60, data, {}, [], "local", device, adv, True, 0.0)
    assert ostrelble.from_service_info(bleak_info, keys) == want


def test_a_wrong_key_or_another_kind_raises() -> None:
    wrong = ostrelble.Keys({DEV1: OTHER_KEY})
    with pytest.raises(ostrelble.KeyMismatch):
        ostrelble.from_service_info(service_info(DEV1, {0x02E1: SOLAR.adv[2:]}), wrong)
    other_kind = bytearray(SOLAR.adv[2:])
    other_kind[0] = 0x11
    device, adv = bleak_pair(DEV1, {0x02E1: bytes(other_kind)})
    with pytest.raises(ostrelble.NotProductAdvertisement):
        ostrelble.from_bleak(device, adv, KEYS)
    with pytest.raises(ostrelble.Truncated):
        ostrelble.from_bleak(*bleak_pair(DEV1, {0x02E1: b""}), KEYS)


def test_a_default_key_serves_the_one_device_case() -> None:
    keys = ostrelble.Keys(default=KEY)
    reading = ostrelble.from_service_info(service_info(DEV3, {0x02E1: SOLAR.adv[2:]}), keys)
    assert isinstance(reading, ostrelble.SolarCharger)


def test_wrong_argument_types_raise_type_error() -> None:
    info = service_info(DEV1, {0x02E1: SOLAR.adv[2:]})
    with pytest.raises(TypeError):
        ostrelble.from_service_info(info, [KEY])  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        ostrelble.from_service_info(info, {DEV1: 5})  # type: ignore[dict-item]
    with pytest.raises(TypeError):
        ostrelble.from_service_info(service_info(DEV1, {0x02E1: "e102"}), KEYS)  # type: ignore[dict-item]
    with pytest.raises(TypeError):
        ostrelble.from_manufacturer_dict(DEV1, [(0x02E1, b"")], KEYS)  # type: ignore[arg-type]
