# SPDX-License-Identifier: MIT
"""Decode errors: one class per result code of the library."""
from __future__ import annotations

from . import _ostrelble

__all__ = ["DecodeError", "NotOurs", "Truncated", "NotProductAdvertisement", "KeyMismatch",
           "UnsupportedType", "CryptoError"]


class DecodeError(ValueError):
    """An advertisement the library did not decode; ``code`` is its result code."""

    code: int

    def __init__(self, code: int, record_type: int | None = None) -> None:
        super().__init__(code, record_type)
        self.code = code

    def __str__(self) -> str:
        return _ostrelble.strerror(self.code)


class NotOurs(DecodeError):
    """The company identifier is not the maker's (-1)."""


class Truncated(DecodeError):
    """No data, under 10 bytes, or a payload too short for its family (-2)."""


class NotProductAdvertisement(DecodeError):
    """The device sent another kind of advertisement than a product one (-3)."""


class KeyMismatch(DecodeError):
    """The key-check byte differs from the key's first byte (-4)."""


class UnsupportedType(DecodeError):
    """A record type the library has no decoder for (-5); see ``record_type``."""

    record_type: int

    def __init__(self, code: int, record_type: int | None = None) -> None:
        super().__init__(code, record_type)
        self.record_type = -1 if record_type is None else record_type

    def __str__(self) -> str:
        name = _ostrelble.device_type_name(self.record_type) if self.record_type >= 0 else "unknown"
        return f"{_ostrelble.strerror(self.code)}: record type {self.record_type} ({name})"


class CryptoError(DecodeError):
    """The AES-CTR provider reported a failure (-6)."""


BY_CODE: dict[int, type[DecodeError]] = {
    -1: NotOurs,
    -2: Truncated,
    -3: NotProductAdvertisement,
    -4: KeyMismatch,
    -5: UnsupportedType,
    -6: CryptoError,
}
