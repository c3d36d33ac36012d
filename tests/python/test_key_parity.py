# SPDX-License-Identifier: MIT
"""Keys.from_file reads key files as the tool does: one table of lines
(tests/common/key_lines.json) through both, the same address, key and name
or the same refusal; and the file itself taken as the tool takes it (size
bound, pipes with and without a writer, loose permissions)."""
from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
import tracemalloc
import warnings
from pathlib import Path
from typing import Any

import pytest
from ostrelble_model import KEY, REFERENCE_ADS

import ostrelble
from secret_files import owner_only

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import advertisement  # noqa: E402

TOOL = os.environ.get("OSTRELBLE_TOOL", "")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "key_lines.json"),
          encoding="utf-8") as _f:
    ROWS: list[dict[str, Any]] = json.load(_f)["rows"]
# The solar reference's plaintext: under each row's key it decodes only with that key.
SOLAR_PLAIN = advertisement.payload(bytes.fromhex(REFERENCE_ADS["solar"]), KEY, 31)


def key_file(tmp_path: Path, text: bytes | str, mode: int = 0o600) -> Path:
    return owner_only(tmp_path / "keys", text, mode)


def tool(args: list[str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run([TOOL] + args, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("row", ROWS, ids=[r["what"] for r in ROWS])
def test_each_line_reads_alike_in_the_tool_and_in_python(tmp_path: Path, row: dict[str, Any]) -> None:
    path = key_file(tmp_path, row["line"] + "\n")
    if "refused" in row:
        with pytest.raises(ValueError) as info:
            ostrelble.Keys.from_file(path)
        assert str(info.value).startswith(f"key file {path} line 1: {row['refused']}")
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            keys = ostrelble.Keys.from_file(path)
        assert dict(keys) == {row["address"]: bytes.fromhex(row["key"])}
        assert keys.name_of(row["address"]) == row["name"]
    if not os.access(TOOL, os.X_OK):
        return
    adv = advertisement.advertisement(bytes.fromhex(row.get("key", "00" * 16)), SOLAR_PLAIN)
    proc = tool(["decode", "--keys", str(path), "--json", f"AA:BB:CC:00:00:01 {adv.hex()}"])
    if "refused" in row:
        assert proc.returncode == 2 and proc.stdout == "", proc.stderr
        assert f"key file {path} line 1: {row['refused']}" in proc.stderr
    else:
        assert (proc.returncode, proc.stderr) == (0, "")
        reading = json.loads(proc.stdout)
        assert reading["battery_voltage_v"] == 13.24  # the key the tool took is the row's
        assert reading.get("name") == row["name"]


def test_a_name_that_is_not_utf8_is_refused_alike(tmp_path: Path) -> None:
    # Bytes the table's JSON cannot hold: Latin-1 and a cut-off sequence.
    for tail, byte in [(b"Caf\xe9", 4), (b"Van \xe2\x82", 5)]:
        path = key_file(tmp_path, b"AA:BB:CC:00:00:01 " + ROWS[0]["key"].encode() + b" " + tail + b"\n")
        want = f"key file {path} line 1: the name is not UTF-8 (byte {byte} of the name); write it in UTF-8"
        with pytest.raises(ValueError) as info:
            ostrelble.Keys.from_file(path)
        assert str(info.value) == want
        if os.access(TOOL, os.X_OK):
            proc = tool(["decode", "--keys", str(path), REFERENCE_ADS["solar"]])
            assert proc.returncode == 2 and want in proc.stderr, proc.stderr


def test_a_file_past_the_tools_bound_is_refused_without_reading_it(tmp_path: Path) -> None:
    line = b"AA:BB:CC:00:00:01 " + bytes(ROWS[0]["key"], "ascii") + b"\n"
    at_bound = key_file(tmp_path, line + b"#" * (ostrelble.MAX_KEY_FILE_SIZE - len(line) - 1) + b"\n")
    assert at_bound.stat().st_size == ostrelble.MAX_KEY_FILE_SIZE
    assert len(ostrelble.Keys.from_file(at_bound)) == 1
    huge = tmp_path / "huge"
    with open(huge, "wb") as f:  # 1 GiB, sparse: nothing on disk
        f.write(line)
        f.truncate(1 << 30)
    huge.chmod(0o600)
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match="over 1 MiB"):
            ostrelble.Keys.from_file(huge)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 4 * ostrelble.MAX_KEY_FILE_SIZE
    if os.access(TOOL, os.X_OK):
        assert tool(["decode", "--keys", str(at_bound), "AA:BB:CC:00:00:01 " + REFERENCE_ADS["solar"]]).returncode == 0
        proc = tool(["decode", "--keys", str(huge), REFERENCE_ADS["solar"]])
        assert proc.returncode == 2 and "over 1 MiB" in proc.stderr


def test_pipes_are_read_to_their_end_and_never_waited_on_without_a_writer(tmp_path: Path) -> None:
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo, 0o600)
    # No writer: at once, an empty answer, which holds no key. In a child, so
    # a hang fails the test instead of stopping the run.
    child = subprocess.run([sys.executable, "-c", "import sys, ostrelble; ostrelble.Keys.from_file(sys.argv[1])",
                            str(fifo)], capture_output=True, text=True, timeout=120)
    assert child.returncode == 1 and "holds no key" in child.stderr, child.stderr

    def write(fd: int, data: bytes) -> None:
        try:
            with open(fd, "wb") as w:
                w.write(data)
        except BrokenPipeError:
            pass  # the reader stopped at its bound

    for data, want in [(ROWS[6]["line"].encode() + b"\n", None),
                       (b"#" * (ostrelble.MAX_KEY_FILE_SIZE + 4096), "over 1 MiB")]:
        # A writer in place before the read, as a shell's <(...) has one; the
        # holder keeps a reader there until the read is over.
        holder = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fd = os.open(fifo, os.O_WRONLY)
        writer = threading.Thread(target=write, args=(fd, data))
        writer.start()
        try:
            if want is None:
                keys = ostrelble.Keys.from_file(fifo)
                assert keys.name_of("AA:BB:CC:00:00:01") == "Van solar, roof"
            else:
                with pytest.raises(ValueError, match=want):
                    ostrelble.Keys.from_file(fifo)
        finally:
            os.close(holder)  # a writer left blocked gets EPIPE
            writer.join(timeout=120)
        assert not writer.is_alive()


@pytest.mark.parametrize("mode,what", [(0o640, "readable"), (0o604, "readable"), (0o620, "writable"),
                                       (0o666, "readable and writable")])
def test_loose_permissions_warn_as_the_tool_does(tmp_path: Path, mode: int, what: str) -> None:
    path = key_file(tmp_path, ROWS[0]["line"] + "\n", mode)
    with pytest.warns(UserWarning) as caught:
        ostrelble.Keys.from_file(path)
    message = str(caught[0].message)
    assert message.startswith(f"key file {path} is {what} ") and message.endswith("by group or others; chmod 600 it")
    if os.access(TOOL, os.X_OK):
        proc = tool(["decode", "--keys", str(path), "--json", REFERENCE_ADS["solar"]])
        assert f"ostrelble: warning: {message}\n" in proc.stderr
