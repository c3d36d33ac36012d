# SPDX-License-Identifier: MIT
"""A file of secrets as a careful user keeps one: key files, password files,
configs that hold a key. Made readable by its owner only from the start, so
no test meets the loose-permission warning by accident."""
from __future__ import annotations

import os
from pathlib import Path
from typing import TypeVar, Union

P = TypeVar("P", str, Path)


def owner_only(path: P, contents: Union[str, bytes] = b"", mode: int = 0o600) -> P:
    """Writes contents (str as UTF-8, or bytes) to path, replacing what was
    there, with mode (0o600 unless a test wants another); returns path."""
    data = contents.encode() if isinstance(contents, str) else contents
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
    try:
        os.fchmod(fd, 0o600)  # an earlier file of the same name keeps its mode otherwise
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fchmod(fd, mode)
    finally:
        os.close(fd)
    return path
