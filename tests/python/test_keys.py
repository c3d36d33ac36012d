# SPDX-License-Identifier: MIT
"""Key text, Keys and the tool's key-file format: what is accepted, how a
refusal reads, and that no message ever holds key text. Key files are also
given to the built tool, when there is one, which must agree."""
from __future__ import annotations

import os
import stat
import subprocess
import warnings
from pathlib import Path

import pytest
from ostrelble_model import KEY, KEY_HEX, REFERENCE_ADS

import ostrelble
from secret_files import owner_only

TOOL = os.environ.get("OSTRELBLE_TOOL", "")
SECRET_TEXTS = [KEY_HEX, KEY_HEX.upper(), KEY_HEX[:-1], KEY_HEX + "0", KEY_HEX[:16]]

GUID = f"{KEY_HEX[:8]}-{KEY_HEX[8:12]}-{KEY_HEX[12:16]}-{KEY_HEX[16:20]}-{KEY_HEX[20:]}"
PARSE = [
    # (text, 16 bytes or the message); the tool's spellings and messages
    # (cli/keys/key_text.cpp), positions counted in UTF-8 bytes as there.
    (KEY_HEX, KEY),
    (KEY_HEX.upper(), KEY),
    (GUID, KEY),
    (":".join(f"{b:02x}" for b in KEY), KEY),
    (", ".join(f"0x{b:02X}" for b in KEY), KEY),
    (" " + KEY_HEX + "\t", KEY),
    ("", "the key needs 32 hex digits, has 0"),
    (KEY_HEX[:-1], "the key needs 32 hex digits, has 31"),
    (KEY_HEX + "0", "the key needs 32 hex digits, has 33"),
    (" " + KEY_HEX[1:], "the key needs 32 hex digits, has 31"),
    (KEY_HEX[:31] + "g", "the key has a non-hex character at position 32"),
    (KEY_HEX[:10] + "\0" + KEY_HEX[11:], "the key has a non-hex character at position 11"),
    (KEY_HEX[:4] + "é" + KEY_HEX[5:], "the key has a non-hex character at position 5"),
    (KEY_HEX[:4] + "٣" + KEY_HEX[5:], "the key has a non-hex character at position 5"),  # a digit, not hex
    ("é" + KEY_HEX[:4] + "g", "the key has a non-hex character at position 1"),
    (KEY_HEX[:5] + " " + KEY_HEX[5:], "the key has an odd number of hex digits in the group at position 1"),
    ("0x " + KEY_HEX, "the key has 0x without digits at position 1"),
    ("{" + GUID + "}", "the key has a non-hex character at position 1"),
]


@pytest.mark.parametrize("text,want", PARSE)
def test_parse_key(text: str, want: bytes | str) -> None:
    if isinstance(want, bytes):
        assert ostrelble.parse_key(text) == want
        # Every call that takes a key as text takes the same spellings.
        solar = bytes.fromhex(REFERENCE_ADS["solar"])
        assert ostrelble.decode(solar, text) == ostrelble.decode(solar, KEY)
        assert ostrelble.key_matches(solar, text) and ostrelble.Keys(default=text).default == KEY
        return
    with pytest.raises(ValueError) as info:
        ostrelble.parse_key(text)
    assert str(info.value) == want
    # The same refusal wherever a key is taken as text.
    with pytest.raises(ValueError, match=str(info.value)):
        ostrelble.decode(bytes(31), text)


def test_keys_of_the_wrong_type_or_size() -> None:
    for key in [KEY[:15], KEY + b"\0", b""]:
        with pytest.raises(ValueError, match=f"needs 16 bytes, has {len(key)}"):
            ostrelble.decode(bytes(31), key)
    for key in [None, 16, KEY_HEX.encode()[:3], [1] * 16]:
        with pytest.raises((TypeError, ValueError)):
            ostrelble.decode(bytes(31), key)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        ostrelble.parse_key(KEY_HEX.encode())  # type: ignore[arg-type]
    solar = bytes.fromhex(REFERENCE_ADS["solar"])
    want = ostrelble.decode(solar, KEY)
    for key in [bytearray(KEY), memoryview(KEY), memoryview(b"xx" + KEY)[2:], KEY_HEX.upper()]:
        assert ostrelble.decode(solar, key) == want


def test_keys_lookup_follows_the_tool() -> None:
    other = bytes(range(16))
    one = ostrelble.Keys(default=KEY_HEX)
    assert one.for_address("AA:BB:CC:00:00:01") == KEY  # the one-device case
    both = ostrelble.Keys({"aa:bb:cc:00:00:01": other}, default=KEY)
    assert both.for_address("AA:BB:CC:00:00:01") == other  # case does not matter
    assert both.for_address("AA:BB:CC:00:00:02") is None  # no other key is tried
    assert both["AA:BB:CC:00:00:01"] == other and len(both) == 1 and list(both) == ["AA:BB:CC:00:00:01"]
    with pytest.raises(ValueError) as info:
        ostrelble.Keys({"AA:BB:CC:00:00:01": KEY_HEX[:-1]})
    assert str(info.value) == "AA:BB:CC:00:00:01: the key needs 32 hex digits, has 31"
    for keys in [one, both]:
        assert not any(s in repr(keys) or s in str(keys) for s in SECRET_TEXTS)
        assert KEY.hex() not in repr(keys) and repr(KEY) not in repr(keys)


KEY_FILES = [
    # (file text, address -> key that must result, or a message part)
    ("# my devices\nAA:BB:CC:00:00:01 " + KEY_HEX + "\n\n", {"AA:BB:CC:00:00:01": KEY}),
    ("aa:bb:cc:00:00:01\t" + KEY_HEX.upper() + "   # comment\r\n", {"AA:BB:CC:00:00:01": KEY}),
    ("AA:BB:CC:00:00:01 " + KEY_HEX + "\nAA:BB:CC:00:00:02 " + KEY_HEX, {"AA:BB:CC:00:00:01": KEY,
                                                                         "AA:BB:CC:00:00:02": KEY}),
    ("AA:BB:CC:00:00:01 " + KEY_HEX + "\naa:bb:cc:00:00:01 " + KEY_HEX + "\n", "line 2: AA:BB:CC:00:00:01 "
                                                                              "already has a key on line 1"),
    ("AA:BB:CC:00:00:01 " + KEY_HEX[:-1] + "\n", "line 1: the key needs 32 hex digits, has 31"),
    ("\nAA:BB:CC:00:00:01 " + KEY_HEX[:5] + "x" + KEY_HEX[6:] + "\n",
     "line 2: the key has a non-hex character at position 6"),
    (KEY_HEX + "\n", "line 1: expected 'AA:BB:CC:DD:EE:FF KEY'"),
    ("AA:BB:CC:00:00 " + KEY_HEX + "\n", "line 1: expected 'AA:BB:CC:DD:EE:FF KEY'"),
    ("AA:BB:CC:00:00:01\n", "line 1: the key needs 32 hex digits, has 0"),
]


@pytest.mark.parametrize("text,want", KEY_FILES)
def test_key_files(tmp_path: Path, text: str, want: dict[str, bytes] | str) -> None:
    path = owner_only(tmp_path / "keys", text)
    if isinstance(want, dict):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            keys = ostrelble.Keys.from_file(path)
        assert dict(keys) == want
    else:
        with pytest.raises(ValueError) as info:
            ostrelble.Keys.from_file(path)
        assert want in str(info.value)
        assert not any(s in str(info.value) for s in SECRET_TEXTS)
    if os.access(TOOL, os.X_OK):
        # The tool reads the same files the same way: accepted or refused alike.
        proc = subprocess.run([TOOL, "decode", "--keys", str(path), "--json", "AA:BB:CC:00:00:01",
                               REFERENCE_ADS["solar"]],
                              capture_output=True, text=True, timeout=60)
        assert (proc.returncode == 2) == isinstance(want, str), proc.stderr
        if isinstance(want, str):
            assert want.split(": ", 1)[1] in proc.stderr


def test_a_key_file_readable_by_others_warns(tmp_path: Path) -> None:
    path = tmp_path / "keys"
    path.write_text("AA:BB:CC:00:00:01 " + KEY_HEX + "\n")
    path.chmod(0o644)
    with pytest.warns(UserWarning, match="readable by group or others; chmod 600"):
        ostrelble.Keys.from_file(path)
    with pytest.raises(ValueError, match="not a regular file"):
        ostrelble.Keys.from_file("/dev/null")
    with pytest.raises(OSError):
        ostrelble.Keys.from_file(tmp_path)
    assert stat.S_IMODE(path.stat().st_mode) == 0o644
