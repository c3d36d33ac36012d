# SPDX-License-Identifier: MIT
"""Fixtures shared by the Python package's tests."""
from __future__ import annotations

import os
import sys
from collections.abc import Iterator

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

import ostrelble  # noqa: E402
from ostrelble import _ostrelble  # noqa: E402

CIPHERS = ["software"] + (["hardware"] if _ostrelble.has_hardware_aes() else [])


@pytest.fixture(params=CIPHERS)
def cipher(request: pytest.FixtureRequest) -> Iterator[str]:
    """Runs a test once per AES provider the machine has; restores the one
    chosen at import."""
    _ostrelble.set_cipher(request.param)
    try:
        yield request.param
    finally:
        _ostrelble.set_cipher(ostrelble.cipher)
