#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the self-check's test key and seven reference advertisements, and
every copy of them the tree keeps.

Independent of the library: the AES-128-CTR here is python3-cryptography's
(Debian package python3-cryptography).

  make_reference_vectors.py --check [--root DIR]   compare every copy, exit 1 on drift
  make_reference_vectors.py --write [--root DIR]   rewrite every copy

The copies:
  tests/common/reference_vectors.h     C99 header for the C and C++ tests,
                                       fuzz targets, benchmarks and boards
  tests/common/reference_vectors.json  the same for the Python tests
  programs/test_main.cpp               the block between its markers (the
                                       self-check stays self-contained)
  tests/consumer/consumer*.c           likewise: docs/library.md's consuming
                                       routes build them as they stand
  fuzz/corpus/decode/NAME, ...         the seeds built from the references
  tests/cli/data/references.txt        the tool's golden input: the seven
                                       advertisements in order (checked only)
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "common"))
import advertisement as adv  # noqa: E402

try:
    import cryptography  # noqa: F401  (advertisement.py's AES)
except ImportError:
    # 77: the tests' "skipped" status, unless CI asks for every test to run.
    print("make_reference_vectors.py: python3-cryptography is missing (Debian: python3-cryptography)",
          file=sys.stderr)
    sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else 77)

KEY_HEX = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e"

# name, description, model id, record type, nonce, 21-byte plaintext. Bytes
# no expectation reads ("free") are filled with recognisable non-zero values
# so that a decoder reading one by mistake shows it.
VECTORS = [
    ("solar", "solar charger", 0xA060, 0x01, 0x1234, bytes.fromhex(
        "03 00 2C 05 36 00 78 00 54 01 FF"
        "5F"                                  # bit 0 set, bits 1-7 free
        "A1 A2 A3 A4 A5 A6 A7 A8 A9")),
    ("batmon", "battery monitor", 0xA389, 0x02, 0xBEEF, bytes.fromhex(
        "58 02 00 05 05 00 77 74 F2 D8 FF F4 01 70"
        "F5"                                  # 0x35 in bits 0-5, bits 6-7 free
        "B1 B2 B3 B4 B5 B6")),
    ("inverter", "inverter", 0xA2FA, 0x03, 0x0001, bytes.fromhex(
        "09 C3 1A 0A 2E FB 1A FF FF 08"
        "C4 C5 C6 C7 C8 C9 CA CB CC CD CE")),
    ("dcdc", "dc-dc converter", 0xA3C0, 0x04, 0xFFFF, bytes.fromhex(
        "05 00 E2 09 33 05 FD 02"
        "D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD")),
    ("accharger", "ac charger", 0xA339, 0x08, 0x00C8, bytes.fromhex(
        "04 00 A0 85 0C FF FF FF FF FF FF 4B 06"
        "E1 E2 E3 E4 E5 E6 E7 E8")),
    ("combihx", "combi hx (inverter family)", 0xA512, 0x0B, 0x0042, bytes.fromhex(
        "0E 00 1A 0A 64 00 F4 01 00 00"
        "F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB")),
    ("kq", "kq device (no decoder)", 0xA100, 0x07, 0x0007, bytes.fromhex(
        "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14")),
]

HEADER = "tests/common/reference_vectors.h"
JSON = "tests/common/reference_vectors.json"
SELFCHECK = "programs/test_main.cpp"
CONSUMERS = ["tests/consumer/consumer.c", "tests/consumer/consumer_adapters.c"]
CLI_REFERENCES = "tests/cli/data/references.txt"

BEGIN = "// --- reference vectors: begin (scripts/make_reference_vectors.py) ---\n"
END = "// --- reference vectors: end ---\n"


def advertisement(key, model, record_type, nonce, plain):
    assert len(plain) == 21
    return adv.advertisement(key, plain, record_type=record_type, nonce=nonce, model_id=model)


def references():
    """(name, description, model, record type, nonce, plaintext, advertisement)."""
    key = bytes.fromhex(KEY_HEX)
    out = []
    for name, what, model, rtype, nonce, plain in VECTORS:
        adv = advertisement(key, model, rtype, nonce, plain)
        assert len(adv) == 31
        out.append((name, what, model, rtype, nonce, plain, adv))
    return out


def c_bytes(data, indent, per_row):
    """Rows of per_row bytes; a short last row joins the one before it."""
    starts = list(range(0, len(data), per_row))
    if len(starts) > 1 and len(data) - starts[-1] < per_row // 2:
        starts.pop()
    ends = starts[1:] + [len(data)]
    return "\n".join(indent + " ".join("0x%02x," % b for b in data[a:b]) for a, b in zip(starts, ends))


def selfcheck_block():
    lines = ['static const char VEC_KEY_HEX[] = "%s";' % KEY_HEX]
    for name, _, _, _, _, _, adv in references():
        lines.append("static const uint8_t VEC_%s[31] = {" % name.upper())
        for row in (adv[0:10], adv[10:20], adv[20:31]):
            lines.append("    " + " ".join("0x%02x," % b for b in row))
        lines.append("};")
    return "\n".join(lines) + "\n"


def solar_block():
    """The consumer programs' copy: the key and the solar charger reference."""
    adv = references()[0][6]
    lines = ['static const char    key_hex[] = "%s";' % KEY_HEX, "static const uint8_t adv[31] = {"]
    for row in (adv[0:10], adv[10:20], adv[20:31]):
        lines.append("    " + " ".join("0x%02x," % b for b in row))
    lines.append("};")
    return "\n".join(lines) + "\n"


def blocks():
    """Path -> the block between the markers in that file."""
    out = {SELFCHECK: selfcheck_block()}
    for path in CONSUMERS:
        out[path] = solar_block()
    return out


def header_text():
    refs = references()
    key = bytes.fromhex(KEY_HEX)
    out = [
        "// SPDX-License-Identifier: MIT",
        "/* The self-check's test key and reference advertisements, one per decoded",
        " * family, the combi hx alias and a record type without a decoder. Made by",
        " * scripts/make_reference_vectors.py --write, which encrypts with an AES of",
        " * its own; ctest testdata.copies_match_generator keeps this file, the",
        " * copies of the self-contained programs (self-check, consumers) and the",
        " * fuzz seeds equal to what it makes.",
        " * Plain C99, so C tests, boards and consumer programs include it too. */",
        "#ifndef OSTRELBLE_TEST_REFERENCE_VECTORS_H",
        "#define OSTRELBLE_TEST_REFERENCE_VECTORS_H",
        "",
        "#include <stdint.h>",
        "",
        "static const char    ref_key_hex[] = \"%s\";" % KEY_HEX,
        "static const uint8_t ref_key[16] = {",
        c_bytes(key, "    ", 8),
        "};",
        "",
        "/* Indices into ref_vectors. */",
        "enum {",
    ]
    out += ["    REF_%s," % r[0].upper() for r in refs]
    out += [
        "    REF_COUNT",
        "};",
        "",
        "typedef struct ref_vector {",
        "    const char *name;        /* as in fuzz/corpus/decode/                */",
        "    const char *what;        /* the device, for messages                  */",
        "    uint16_t    model_id;    /* advertisement bytes 3-4                   */",
        "    uint8_t     record_type; /* advertisement byte 6                      */",
        "    uint16_t    nonce;       /* advertisement bytes 7-8                   */",
        "    uint8_t     bytes[31];   /* manufacturer data from the company id on */",
        "    uint8_t     plain[21];   /* the payload before encryption             */",
        "} ref_vector;",
        "",
        "static const ref_vector ref_vectors[REF_COUNT] = {",
    ]
    for name, what, model, rtype, nonce, plain, adv in refs:
        out += [
            "    {\"%s\", \"%s\", 0x%04X, 0x%02X, 0x%04X," % (name, what, model, rtype, nonce),
            "     {",
            c_bytes(adv, "      ", 10),
            "     },",
            "     {",
            c_bytes(plain, "      ", 11),
            "     }},",
        ]
    out += ["};", "", "#endif", ""]
    return "\n".join(out)


def json_text():
    doc = {
        "about": "The self-check's test key and reference advertisements; made by "
                 "scripts/make_reference_vectors.py --write, do not edit.",
        "key": KEY_HEX,
        "vectors": [{"name": name, "what": what, "model_id": model, "record_type": rtype,
                     "nonce": nonce, "advertisement": adv.hex(), "plaintext": plain.hex()}
                    for name, what, model, rtype, nonce, plain, adv in references()],
    }
    return json.dumps(doc, indent=2) + "\n"


def seeds():
    """Fuzz seed path -> bytes, for the seeds built from the references."""
    key = bytes.fromhex(KEY_HEX)
    ads = {r[0]: r[6] for r in references()}
    solar = ads["solar"]
    out = {}
    # fuzz_decode: flag byte, 16 key bytes, advertisement.
    for name, adv in ads.items():
        out["fuzz/corpus/decode/" + name] = b"\x00" + key + adv
    out["fuzz/corpus/decode/header_only"] = b"\x00" + key + solar[:10]
    out["fuzz/corpus/decode/solar_cut_at_20"] = b"\x00" + key + solar[:20]
    out["fuzz/corpus/decode/null_pointer"] = b"\x01" + key + solar
    out["fuzz/corpus/decode/solar_64_bytes"] = b"\x02" + key + solar + bytes(range(33))
    # fuzz_aes_ctr: key, counter block, data.
    out["fuzz/corpus/aes_ctr/empty_payload"] = key + bytes(16)
    out["fuzz/corpus/aes_ctr/counter_ends_ff"] = key + bytes(15) + b"\xff" + bytes(21)
    return out


def with_block(text, block):
    """The source with its block replaced, or None without markers."""
    if BEGIN not in text or END not in text:
        return None
    head, rest = text.split(BEGIN, 1)
    return head + BEGIN + block + END + rest.split(END, 1)[1]


def cli_reference_problem(text):
    """What is wrong with the tool's golden input, or None."""
    lines = [line.split("#", 1)[0] for line in text.splitlines()]  # comments are no input
    found = re.findall(r"\b(e10210[0-9a-fA-F]{56})\b", "\n".join(lines))
    want = [r[6].hex() for r in references()]
    if [f.lower() for f in found] != want:
        return "holds %d advertisements that are not the %d references in order" % (len(found), len(want))
    return None


def read(root, path, binary=False):
    try:
        with open(os.path.join(root, path), "rb" if binary else "r",
                  **({} if binary else {"encoding": "utf-8", "newline": ""})) as f:
            return f.read()
    except FileNotFoundError:
        return None


def write(root, path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb" if isinstance(data, bytes) else "w",
              **({} if isinstance(data, bytes) else {"encoding": "utf-8", "newline": ""})) as f:
        f.write(data)


def generated(root):
    """Path -> wanted contents for every file the generator owns."""
    out = {HEADER: header_text(), JSON: json_text()}
    for path, block in blocks().items():
        source = read(root, path)
        if source is not None and with_block(source, block) is not None:
            out[path] = with_block(source, block)
    out.update(seeds())
    return out


def check(root):
    problems = []
    for path, block in blocks().items():
        source = read(root, path)
        if source is not None and with_block(source, block) is None:
            problems.append("%s: reference vector markers not found" % path)
    for path, want in sorted(generated(root).items()):
        have = read(root, path, binary=isinstance(want, bytes))
        if have is None:
            problems.append("%s: missing" % path)
        elif have != want:
            problems.append("%s: differs from what the generator makes" % path)
    cli = read(root, CLI_REFERENCES)
    if cli is None:
        problems.append("%s: missing" % CLI_REFERENCES)
    elif cli_reference_problem(cli):
        problems.append("%s: %s" % (CLI_REFERENCES, cli_reference_problem(cli)))
    for p in problems:
        print(p)
    if problems:
        print("run scripts/make_reference_vectors.py --write and review the diff")
        return 1
    print("reference vectors: every copy matches the generator")
    return 0


def main(argv):
    args = argv[1:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(args) == 3 and args[1] == "--root":
        root = args[2]
        args = args[:1]
    if args == ["--check"]:
        return check(root)
    if args == ["--write"]:
        for path, data in generated(root).items():
            write(root, path, data)
        return check(root)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
