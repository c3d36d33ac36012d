# SPDX-License-Identifier: MIT
"""Readings from the advertisement objects of Home Assistant and bleak.

Both hand over manufacturer data as a dict from company identifier to the
bytes after it. These helpers take no import from either package, so they
work with any object of the same shape.
"""
from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Protocol

from . import _ostrelble
from ._keys import KeysArg, lookup
from ._readings import AnyReading

__all__ = ["COMPANY_ID", "from_manufacturer_dict", "from_service_info", "from_bleak"]

COMPANY_ID = 0x02E1


class ServiceInfoLike(Protocol):
    """What Home Assistant's BluetoothServiceInfo offers and these helpers use."""

    @property
    def address(self) -> Any: ...

    @property
    def manufacturer_data(self) -> Mapping[int, bytes]: ...


class DeviceLike(Protocol):
    """bleak's BLEDevice, as far as used here."""

    @property
    def address(self) -> str: ...


class AdvertisementLike(Protocol):
    """bleak's AdvertisementData, as far as used here."""

    @property
    def manufacturer_data(self) -> Mapping[int, bytes]: ...


def from_manufacturer_dict(address: str, manufacturer_data: Mapping[int, bytes],
                           keys: KeysArg) -> AnyReading | None:
    """The reading in manufacturer data keyed by company identifier.

    Args:
        address: the device's address, "AA:BB:CC:DD:EE:FF", any case.
        manufacturer_data: company identifier -> the bytes after it.
        keys: a Keys, or a mapping of addresses to keys.

    Returns:
        The reading; None when there is no data of the maker's company or
        no key for the address.

    Raises:
        DecodeError: a subclass, when there is both and the advertisement
            does not decode (another kind, wrong key, ...).
        TypeError: arguments of another type.
    """
    if not isinstance(address, str):
        raise TypeError(f"address must be str, not {type(address).__name__}")
    if not isinstance(manufacturer_data, Mapping):
        raise TypeError(f"manufacturer_data must be a mapping, not {type(manufacturer_data).__name__}")
    payload = manufacturer_data.get(COMPANY_ID)
    if payload is None:
        return None
    key = lookup(keys, address)
    if key is None:
        return None
    reading: AnyReading = _ostrelble.decode_manufacturer_data(payload, key)
    return reading


def from_service_info(info: ServiceInfoLike, keys: KeysArg) -> AnyReading | None:
    """The reading in a Home Assistant BluetoothServiceInfo (or ...Bleak).

    Returns and raises as from_manufacturer_dict."""
    return from_manufacturer_dict(str(info.address), info.manufacturer_data, keys)


def from_bleak(device: DeviceLike, advertisement_data: AdvertisementLike, keys: KeysArg) -> AnyReading | None:
    """The reading in a bleak scanner callback's (BLEDevice, AdvertisementData).

    Returns and raises as from_manufacturer_dict."""
    return from_manufacturer_dict(device.address, advertisement_data.manufacturer_data, keys)
