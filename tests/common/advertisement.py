# SPDX-License-Identifier: MIT
"""Product advertisements made independently of the library, for the Python
tests, scripts and benchmarks: the header by hand, the payload encrypted by
python3-cryptography's AES-128-CTR (Debian package python3-cryptography).

The counter block is the nonce, little-endian, then 14 zero bytes; the key's
first byte is the key-check byte. scripts/make_reference_vectors.py --check
holds this module to the reference vectors every other test decodes.

cryptography is imported on first use, so modules that import this one for
other reasons work without it.
"""
from __future__ import annotations

import struct

COMPANY_ID = 0x02E1
PRODUCT = 0x10  # the kind byte of a product advertisement
HEADER_SIZE = 10  # company (2), kind, model (2), readout type, record type, nonce (2), key check


def counter_block(nonce: int) -> bytes:
    """The AES-CTR initial counter block for a nonce."""
    return struct.pack("<H", nonce) + bytes(14)


def ctr(key: bytes, nonce: int, data: bytes) -> bytes:
    """AES-128-CTR of data under key from the nonce's counter block; the
    same call encrypts and decrypts."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    cipher = Cipher(algorithms.AES(key), modes.CTR(counter_block(nonce))).encryptor()
    return cipher.update(data) + cipher.finalize()


def advertisement(key: bytes, plaintext: bytes, *, record_type: int = 0x01, nonce: int = 0x1234,
                  model_id: int = 0xA060, readout_type: int = 0x00) -> bytes:
    """Manufacturer data from the company identifier on, with plaintext
    encrypted under key."""
    header = struct.pack("<HBHBBH", COMPANY_ID, PRODUCT, model_id, readout_type, record_type, nonce) + key[:1]
    return header + ctr(key, nonce, plaintext)


def payload(adv: bytes, key: bytes, end: int | None = None) -> bytes:
    """The plaintext of an advertisement's payload (bytes 10 to end)."""
    nonce = struct.unpack_from("<H", adv, 7)[0]
    return ctr(key, nonce, adv[HEADER_SIZE:end])
