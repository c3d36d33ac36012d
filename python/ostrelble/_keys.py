# SPDX-License-Identifier: MIT
"""Keys tied to device addresses, with the tool's key-file format."""
from __future__ import annotations

import errno
import os
import stat
import warnings
from collections.abc import Iterator, Mapping
from typing import Union

from . import _ostrelble

__all__ = ["Keys", "KeyArg", "KeysArg", "key_bytes", "parse_key", "MAX_KEY_FILE_SIZE"]

KeyArg = Union[bytes, bytearray, memoryview, str]

# Key text and key-file lines are read by the tool's own grammar
# (keys/key_grammar.cpp, compiled into the extension); tests/python/
# test_key_parity.py holds the two to one table all the same.
#: The largest key file read, as the tool's (cli/keys/key_file.h): far
#: beyond any real one, and a bound on the memory a wrong path can take.
MAX_KEY_FILE_SIZE = 1024 * 1024


def parse_key(text: str) -> bytes:
    """A key as the command-line tool takes it, to its 16 bytes.

    Args:
        text: 32 hex digits in any case, with ``0x`` prefixes and spaces,
            tabs, colons, dashes or commas between groups of digit pairs
            allowed, so ``3f:7a:...`` and the GUID form both work.

    Returns:
        The key's 16 bytes.

    Raises:
        TypeError: text is not a str.
        ValueError: not a key; the message gives the number of digits or the
            position of the first bad character, never the text.
    """
    if not isinstance(text, str):
        raise TypeError(f"the key text must be str, not {type(text).__name__}")
    raw = bytearray(text.encode("utf-8", "surrogatepass"))
    try:
        return _ostrelble.key_text(raw)
    finally:
        raw[:] = bytes(len(raw))


def key_bytes(key: KeyArg) -> bytes:
    """16 raw bytes, or a key as text (see parse_key), to 16 bytes."""
    if isinstance(key, str):
        return parse_key(key)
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


def _permission_warning(where: str, mode: int) -> str | None:
    readable = mode & (stat.S_IRGRP | stat.S_IROTH) != 0
    writable = mode & (stat.S_IWGRP | stat.S_IWOTH) != 0
    if not readable and not writable:
        return None
    what = ("readable and writable" if readable and writable else "readable" if readable
            else "writable (anyone there can change the keys)")
    return f"{where} is {what} by group or others; chmod 600 it"


def _read_key_file(path: str | os.PathLike[str]) -> bytearray:
    """The whole of a key file, read as the tool reads one: a regular file
    or a pipe, at most MAX_KEY_FILE_SIZE bytes, never waiting on a FIFO that
    has no writer. The caller clears the buffer."""
    name = os.fspath(path)
    fail = f"cannot read key file {name}: "
    too_big = fail + "over 1 MiB, far more than keys take; is it the right file?"
    # O_NONBLOCK: opening a FIFO nobody writes to returns at once.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(errno.EISDIR, fail + "a directory", name)
        if not stat.S_ISREG(st.st_mode) and not stat.S_ISFIFO(st.st_mode):
            raise ValueError(fail + "not a regular file or a pipe")
        if stat.S_ISREG(st.st_mode) and st.st_size > MAX_KEY_FILE_SIZE:
            raise ValueError(too_big)
        warning = _permission_warning(f"key file {name}", st.st_mode)
        if warning is not None:
            warnings.warn(warning, UserWarning, stacklevel=3)
        if stat.S_ISFIFO(st.st_mode):
            os.set_blocking(fd, True)  # read until the writer closes it
        # One buffer, sized once: growing one would leave copies of keys behind.
        buf = bytearray(MAX_KEY_FILE_SIZE + 1)
        view = memoryview(buf)
        used = 0
        try:
            while used < len(buf):
                n = os.readv(fd, [view[used:]])
                if n == 0:
                    break
                used += n
        finally:
            view.release()
        if used > MAX_KEY_FILE_SIZE:
            buf[:] = bytes(len(buf))
            raise ValueError(too_big)
        buf[used:] = b""
        return buf
    finally:
        os.close(fd)


class Keys(Mapping[str, bytes]):
    """Device address -> key, like the tool's --keys file and --key options.

    A device with its own key gets only that key. The key without an address
    (``default``) serves every device when no device has a key of its own.
    Addresses are compared without regard to case. The keys never appear in
    the repr or in any message.

    Args:
        keys: address ("AA:BB:CC:DD:EE:FF") to key, each 16 bytes or text
            as parse_key takes it.
        default: the key for every device when ``keys`` is empty.

    Raises:
        TypeError: an address that is not a str, a key of another type.
        ValueError: a key that is not a key (the message names the address,
            never the key).
    """

    __slots__ = ("_by_address", "_default", "_names")

    def __init__(self, keys: Mapping[str, KeyArg] | None = None, default: KeyArg | None = None) -> None:
        self._by_address: dict[str, bytes] = {}
        self._names: dict[str, str] = {}
        self._default = None if default is None else key_bytes(default)
        for address, key in (keys or {}).items():
            name = _normal(address)
            try:
                self._by_address[name] = key_bytes(key)
            except ValueError as e:
                raise ValueError(f"{name}: {e}") from None

    @classmethod
    def from_file(cls, path: str | os.PathLike[str]) -> Keys:
        """Reads the command-line tool's key file, as the tool reads it.

        Lines are "AA:BB:CC:DD:EE:FF KEY [NAME]", blank lines and # comments;
        the key is spelt as parse_key takes it, and the name is the rest of
        the line (see name_of). A name that reads as hex ("Cafe", "DC-DC")
        needs a key written as one word before it, and less than half a key
        of digits. The file is a regular file or a pipe (never waited on
        when nobody writes to it) of at most MAX_KEY_FILE_SIZE bytes.

        Args:
            path: the file.

        Returns:
            The keys, with their names.

        Raises:
            OSError: the file cannot be opened or read, or is a directory.
            ValueError: not a regular file or a pipe, too large, a line that
                is not a key line, a device given twice, or no key at all;
                the message names the file and line, never a key.

        Warns (UserWarning) when group or others may read or write the file.
        """
        name = os.fspath(path)
        text = _read_key_file(path)
        try:
            keys = cls()
            for address, key, device_name in _ostrelble.key_file_entries(text, name):
                keys._by_address[address] = key
                if device_name is not None:
                    keys._names[address] = device_name
            return keys
        finally:
            text[:] = bytes(len(text))

    def for_address(self, address: str) -> bytes | None:
        """The key that applies to a device.

        Args:
            address: "AA:BB:CC:DD:EE:FF", any case.

        Returns:
            The device's own key; else the default key when no device has a
            key of its own; else None.

        Raises:
            TypeError: address is not a str.
        """
        key = self._by_address.get(_normal(address))
        if key is not None:
            return key
        return None if self._by_address else self._default

    def name_of(self, address: str) -> str | None:
        """The device's name from the key file (the text after its key), or None.

        Raises:
            TypeError: address is not a str.
        """
        return self._names.get(_normal(address))

    @property
    def default(self) -> bytes | None:
        """The key without an address, or None."""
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
