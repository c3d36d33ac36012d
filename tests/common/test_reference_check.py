#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The generator's --check catches each kind of drift in each copy.

Usage: test_reference_check.py GENERATOR

Copies every file the check reads into a scratch tree, changes one thing in
one copy, and expects the check to fail naming that file; the unchanged
scratch tree must pass.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOLAR = "e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946"
COPIED = [
    "tests/common/reference_vectors.h",
    "tests/common/reference_vectors.json",
    "programs/test_main.cpp",
    "tests/consumer/consumer.c",
    "tests/consumer/consumer_adapters.c",
    "tests/cli/data/references.txt",
    "fuzz/corpus/decode",
    "fuzz/corpus/aes_ctr",
]


def replace_once(path, old, new):
    def change(root):
        full = os.path.join(root, path)
        with open(full, encoding="utf-8") as f:
            text = f.read()
        assert old in text, (path, old)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))
    return change


def flip_last_byte(path):
    def change(root):
        full = os.path.join(root, path)
        with open(full, "rb") as f:
            data = bytearray(f.read())
        data[-1] ^= 0x01
        with open(full, "wb") as f:
            f.write(data)
    return change


def remove(path):
    return lambda root: os.remove(os.path.join(root, path))


# what, changed file, change
CASES = [
    ("a byte of an advertisement in the C header", "tests/common/reference_vectors.h",
     replace_once("tests/common/reference_vectors.h", "0x80, 0x4e, 0xef", "0x80, 0x4e, 0xee")),
    ("the key in the C header", "tests/common/reference_vectors.h",
     replace_once("tests/common/reference_vectors.h", '"3f7a1c9e', '"3f7a1c9f')),
    ("a plaintext byte in the C header", "tests/common/reference_vectors.h",
     replace_once("tests/common/reference_vectors.h", "0x03, 0x00, 0x2c", "0x03, 0x01, 0x2c")),
    ("an advertisement in the JSON copy", "tests/common/reference_vectors.json",
     replace_once("tests/common/reference_vectors.json", SOLAR, SOLAR[:-1] + "7")),
    ("the key in the JSON copy", "tests/common/reference_vectors.json",
     replace_once("tests/common/reference_vectors.json", '"key": "3f', '"key": "4f')),
    ("a byte in the self-check's block", "programs/test_main.cpp",
     replace_once("programs/test_main.cpp", "0xce, 0xc5, 0x75", "0xce, 0xc5, 0x76")),
    ("the self-check's key text", "programs/test_main.cpp",
     replace_once("programs/test_main.cpp", '"3f7a1c9e', '"3f7a1c9d')),
    ("the solar reference in the consumer program", "tests/consumer/consumer.c",
     replace_once("tests/consumer/consumer.c", "0x59, 0x19, 0x46", "0x59, 0x91, 0x46")),
    ("the key in the adapters' consumer program", "tests/consumer/consumer_adapters.c",
     replace_once("tests/consumer/consumer_adapters.c", '"3f7a1c9e', '"3f7a1c9f')),
    ("the self-check's markers gone", "programs/test_main.cpp",
     replace_once("programs/test_main.cpp", "// --- reference vectors: end ---", "// end")),
    ("an advertisement of the tool's golden input", "tests/cli/data/references.txt",
     replace_once("tests/cli/data/references.txt", SOLAR, SOLAR[:-2] + "47")),
    ("a reference dropped from the tool's golden input", "tests/cli/data/references.txt",
     replace_once("tests/cli/data/references.txt", "e10210c0a300", "# e10210c0a300")),
    ("a decode seed's last byte", "fuzz/corpus/decode/batmon", flip_last_byte("fuzz/corpus/decode/batmon")),
    ("a decode seed removed", "fuzz/corpus/decode/null_pointer", remove("fuzz/corpus/decode/null_pointer")),
    ("a cipher seed's last byte", "fuzz/corpus/aes_ctr/counter_ends_ff",
     flip_last_byte("fuzz/corpus/aes_ctr/counter_ends_ff")),
]


def scratch_tree():
    root = tempfile.mkdtemp(prefix="ostrelble-refcheck-")
    for path in COPIED:
        src, dst = os.path.join(ROOT, path), os.path.join(root, path)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.isdir(src):
            shutil.copytree(src, dst)
        else:
            shutil.copyfile(src, dst)
    return root


def run_check(generator, root):
    proc = subprocess.run([sys.executable, generator, "--check", "--root", root],
                          capture_output=True, text=True, timeout=120)
    return proc.returncode, proc.stdout + proc.stderr


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    generator = argv[1]
    failed = 0

    root = scratch_tree()
    try:
        rc, out = run_check(generator, root)
        if rc == 77:
            print(out, end="")
            return 77
        if rc != 0:
            print("unchanged copies refused:\n" + out)
            failed += 1
    finally:
        shutil.rmtree(root)

    for what, path, change in CASES:
        root = scratch_tree()
        try:
            change(root)
            rc, out = run_check(generator, root)
            if rc != 1 or path not in out:
                print("not caught: %s (exit %d)\n%s" % (what, rc, out))
                failed += 1
        finally:
            shutil.rmtree(root)

    if failed:
        return 1
    print("unchanged copies pass; every drift caught (%d cases)" % len(CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
