# SPDX-License-Identifier: MIT
"""Keys tied to device addresses, with the tool's key-file format."""
from __future__ import annotations

import os
import re
import stat
import warnings
from collections.abc import Iterator, Mapping
from typing import Union

from . import _ostrelble

__all__ = ["Keys", "KeyArg", "KeysArg", "key_bytes"]

KeyArg = Union[bytes, bytearray, memoryview, str]

_ADDRESS = re.compile(r"^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$")


def key_bytes(key: KeyArg) -> bytes:
    """16 raw bytes, or 32 hex digits as text, to 16 bytes."""
    if isinstance(key, str):
        return _ostrelble.parse_key(key)
    if not isinstance(key, (bytes, bytearray, memoryview)):
        raise TypeError(f"a key must be bytes or str, not {type(key).__name__}")
    raw = bytes(key)
    if len(raw) != 16:
        raise ValueError(f"the key needs 16 bytes, has {len(raw)}")
    return raw


def _normal(address: str) -> str:
    if not isinstance(address, str):
        raise TypeError(f"an address must be str, not {type(address).__name__}")
    return address.strip().upper()


class Keys(Mapping[str, bytes]):
    """Device address -> key, like the tool's --keys file and --key options.

    A device with its own key gets only that key. The key without an address
    (``default``) serves every device when no device has a key of its own.
    Addresses are compared without regard to case. The keys never appear in
    the repr or in any message.
    """

    __slots__ = ("_by_address", "_default")

    def __init__(self, keys: Mapping[str, KeyArg] | None = None, default: KeyArg | None = None) -> None:
        self._by_address: dict[str, bytes] = {}
        self._default = None if default is None else key_bytes(default)
        for address, key in (keys or {}).items():
            name = _normal(address)
            try:
                self._by_address[name] = key_bytes(key)
            except ValueError as e:
                raise ValueError(f"{name}: {e}") from None

    @classmethod
    def from_file(cls, path: str | os.PathLike[str]) -> Keys:
        """Reads lines "AA:BB:CC:DD:EE:FF KEY", blank lines and # comments.

        Warns (UserWarning) when the file is readable by group or others."""
        with open(path, "rb") as f:
            mode = os.fstat(f.fileno()).st_mode
            if not stat.S_ISREG(mode):
                raise ValueError(f"key file {os.fspath(path)!s}: not a regular file")
            raw = f.read()
        if mode & (stat.S_IRGRP | stat.S_IROTH):
            warnings.warn(f"key file {os.fspath(path)!s} is readable by group or others; chmod 600 it",
                          stacklevel=2)
        keys = cls()
        seen: dict[str, int] = {}
        for number, line in enumerate(raw.split(b"\n"), start=1):
            where = f"key file {os.fspath(path)!s} line {number}"
            text = line.split(b"#", 1)[0].decode("utf-8", "replace").strip()
            if not text:
                continue
            address, *rest = text.split(None, 1)
            key = rest[0] if rest else ""
            if not _ADDRESS.match(address):
                raise ValueError(f"{where}: expected 'AA:BB:CC:DD:EE:FF KEY'")
            name = address.upper()
            if name in seen:
                raise ValueError(f"{where}: {name} already has a key on line {seen[name]}")
            seen[name] = number
            try:
                keys._by_address[name] = _ostrelble.parse_key(key.strip())
            except ValueError as e:
                raise ValueError(f"{where}: {e}") from None
        return keys

    def for_address(self, address: str) -> bytes | None:
        """The key that applies to a device, or None."""
        key = self._by_address.get(_normal(address))
        if key is not None:
            return key
        return None if self._by_address else self._default

    @property
    def default(self) -> bytes | None:
        return self._default

    def __getitem__(self, address: str) -> bytes:
        return self._by_address[_normal(address)]

    def __iter__(self) -> Iterator[str]:
        return iter(self._by_address)

    def __len__(self) -> int:
        return len(self._by_address)

    def __repr__(self) -> str:
        default = ", a default key" if self._default is not None else ""
        return f"Keys({len(self._by_address)} devices{default})"


KeysArg = Union[Keys, Mapping[str, KeyArg]]


def lookup(keys: KeysArg, address: str) -> KeyArg | None:
    """The key for address from a Keys or a plain mapping of addresses."""
    if isinstance(keys, Keys):
        return keys.for_address(address)
    if not isinstance(keys, Mapping):
        raise TypeError(f"keys must be a Keys or a mapping of addresses to keys, not {type(keys).__name__}")
    key = keys.get(address)
    if key is None:
        want = _normal(address)
        key = next((v for k, v in keys.items() if isinstance(k, str) and _normal(k) == want), None)
    return key
