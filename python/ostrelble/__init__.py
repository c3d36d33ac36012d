# SPDX-License-Identifier: MIT
"""Decoder for the encrypted product advertisements of ostrel devices.

    >>> import ostrelble
    >>> r = ostrelble.decode(bytes.fromhex(
    ...     "e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946"),
    ...     "3f7a1c9e5b2d8046f1e3a5c7092b4d6e")
    >>> r.battery_voltage_v, r.state.name, r.load_current_a
    (13.24, 'BULK', None)

The decoder is the library's own C code; the CPU's AES instructions are used
where there are any.
"""
from __future__ import annotations

from . import _ostrelble
from ._encode import FieldValue, encode
from ._errors import (BY_CODE, CryptoError, DecodeError, KeyMismatch, NotOurs, NotProductAdvertisement,
                      Truncated, UnsupportedType)
from ._integrations import COMPANY_ID, from_bleak, from_manufacturer_dict, from_service_info
from ._keys import MAX_KEY_FILE_SIZE, KeyArg, Keys, KeysArg, parse_key
from ._ostrelble import (decode, decode_manufacturer_data, find_manufacturer_data, is_product_advertisement,
                         key_matches)
from ._readings import (FAMILIES, LOOKUPS, AcCharger, AnyReading, BatteryMonitor, DcdcConverter, DeviceType,
                        Inverter, Reading, SolarCharger, State)

# scripts/check_versions.py keeps this equal to the header's version.
__version__ = "1.0.0"

#: "hardware" when the CPU's AES instructions are in use, else "software".
cipher: str = _ostrelble.cipher_at_import

__all__ = [
    "COMPANY_ID", "MAX_KEY_FILE_SIZE", "AcCharger", "AnyReading", "BatteryMonitor", "CryptoError", "DcdcConverter", "DecodeError",
    "DeviceType", "FieldValue", "Inverter", "KeyArg", "KeyMismatch", "Keys", "KeysArg", "NotOurs", "NotProductAdvertisement",
    "Reading", "SolarCharger", "State", "Truncated", "UnsupportedType", "cipher", "decode",
    "decode_manufacturer_data", "encode", "find_manufacturer_data", "from_bleak", "from_manufacturer_dict",
    "from_service_info", "is_product_advertisement", "key_matches", "parse_key",
]

_ostrelble.configure(dict(FAMILIES), dict(BY_CODE), dict(LOOKUPS), parse_key)
