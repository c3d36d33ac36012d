#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the self-check's seven reference advertisements.

Independent of the library: the AES-128-CTR here is python3-cryptography's
(Debian package python3-cryptography). Prints the C block that sits between
the "reference vectors" markers of programs/test_main.cpp; run with --check
FILE to compare that block with FILE instead.
"""
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY_HEX = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e"

# name, model id, record type, nonce, 21-byte plaintext. Bytes no
# expectation reads ("free") are filled with recognisable non-zero values so
# that a decoder reading one by mistake shows it.
VECTORS = [
    ("VEC_SOLAR", 0xA060, 0x01, 0x1234, bytes.fromhex(
        "03 00 2C 05 36 00 78 00 54 01 FF"
        "5F"                                  # bit 0 set, bits 1-7 free
        "A1 A2 A3 A4 A5 A6 A7 A8 A9")),
    ("VEC_BATMON", 0xA389, 0x02, 0xBEEF, bytes.fromhex(
        "58 02 00 05 05 00 77 74 F2 D8 FF F4 01 70"
        "F5"                                  # 0x35 in bits 0-5, bits 6-7 free
        "B1 B2 B3 B4 B5 B6")),
    ("VEC_INVERTER", 0xA2FA, 0x03, 0x0001, bytes.fromhex(
        "09 C3 1A 0A 2E FB 1A FF FF 08"
        "C4 C5 C6 C7 C8 C9 CA CB CC CD CE")),
    ("VEC_DCDC", 0xA3C0, 0x04, 0xFFFF, bytes.fromhex(
        "05 00 E2 09 33 05 FD 02"
        "D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD")),
    ("VEC_ACCHARGER", 0xA339, 0x08, 0x00C8, bytes.fromhex(
        "04 00 A0 85 0C FF FF FF FF FF FF 4B 06"
        "E1 E2 E3 E4 E5 E6 E7 E8")),
    ("VEC_COMBIHX", 0xA512, 0x0B, 0x0042, bytes.fromhex(
        "0E 00 1A 0A 64 00 F4 01 00 00"
        "F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB")),
    ("VEC_KQ", 0xA100, 0x07, 0x0007, bytes.fromhex(
        "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14")),
]


def advertisement(key, model, record_type, nonce, plain):
    assert len(plain) == 21
    header = bytes([0xE1, 0x02, 0x10, model & 0xFF, model >> 8, 0x00, record_type,
                    nonce & 0xFF, nonce >> 8, key[0]])
    counter = bytes([nonce & 0xFF, nonce >> 8]) + bytes(14)
    enc = Cipher(algorithms.AES(key), modes.CTR(counter)).encryptor()
    return header + enc.update(plain) + enc.finalize()


def c_block():
    key = bytes.fromhex(KEY_HEX)
    lines = ['static const char VEC_KEY_HEX[] = "%s";' % KEY_HEX]
    for name, model, rtype, nonce, plain in VECTORS:
        adv = advertisement(key, model, rtype, nonce, plain)
        assert len(adv) == 31
        lines.append("static const uint8_t %s[31] = {" % name)
        for row in (adv[0:10], adv[10:20], adv[20:31]):
            lines.append("    " + " ".join("0x%02x," % b for b in row))
        lines.append("};")
    return "\n".join(lines) + "\n"


BEGIN = "// --- reference vectors: begin (scripts/make_reference_vectors.py) ---\n"
END = "// --- reference vectors: end ---\n"


def main(argv):
    block = c_block()
    if len(argv) == 3 and argv[1] == "--check":
        text = open(argv[2], encoding="utf-8").read()
        if BEGIN not in text or END not in text:
            print("reference vector markers not found in " + argv[2])
            return 1
        found = text.split(BEGIN, 1)[1].split(END, 1)[0]
        if found != block:
            print("reference vectors in %s differ from the generator's:" % argv[2])
            print(block, end="")
            return 1
        print("reference vectors match")
        return 0
    if len(argv) != 1:
        print("usage: make_reference_vectors.py [--check FILE]", file=sys.stderr)
        return 2
    sys.stdout.write(BEGIN + block + END)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
