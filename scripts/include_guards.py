#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every tracked header's include guard is named after its file.

A guard is PREFIX + the file's name in capitals with '.' as '_': the prefix
says which part of the tree the header belongs to (OSTRELBLE_CLI_ for cli/,
none for the public headers), so a copied header that keeps its old guard
shadows nothing silently. A name that repeats the part (capture_error.h in
capture/) may drop the repetition.

Usage: scripts/include_guards.py [--root DIR] [FILE...]   (default: git ls-files '*.h')
"""
import re
import subprocess
import sys
from pathlib import Path

PREFIX = {"cli": "OSTRELBLE_CLI_", "capture": "OSTRELBLE_CAPTURE_", "fields": "OSTRELBLE_FIELDS_",
          "fuzz": "OSTRELBLE_FUZZ_", "bench": "OSTRELBLE_BENCH_", "tests": "OSTRELBLE_TEST_",
          "include": "", "src": "", "examples": ""}


def expected(path):
    top = path.split("/", 1)[0]
    prefix = PREFIX.get(top, "OSTRELBLE_" + re.sub(r"\W", "_", top).upper() + "_")
    stem = re.sub(r"\W", "_", Path(path).name).upper()
    names = [prefix + stem]
    part = prefix[len("OSTRELBLE_"):] if prefix.startswith("OSTRELBLE_") else ""
    if part and stem.startswith(part):
        names.append(prefix + stem[len(part):])
    return names


def check(root, path):
    lines = [l.strip() for l in (root / path).read_text(encoding="utf-8").splitlines()]
    code = [l for l in lines if l and not l.startswith("//") and not l.startswith("/*") and not l.startswith("*")]
    if not code:
        return f"{path}: empty header"
    m = re.fullmatch(r"#ifndef (\w+)", code[0])
    if not m:
        return f"{path}: no include guard (first line of code is '{code[0]}')"
    guard = m.group(1)
    if len(code) < 2 or code[1] != "#define " + guard:
        return f"{path}: '#ifndef {guard}' is not followed by '#define {guard}'"
    if not code[-1].startswith("#endif"):
        return f"{path}: the guard '{guard}' is not closed by the last line"
    want = expected(path)
    if guard not in want:
        return f"{path}: guard '{guard}' should be '{want[-1]}'"
    return None


def main(argv):
    root = Path(".")
    if len(argv) >= 2 and argv[0] == "--root":
        root, argv = Path(argv[1]), argv[2:]
    paths = argv
    if not paths:
        listed = subprocess.run(["git", "ls-files", "*.h"], cwd=root, capture_output=True, text=True,
                                check=True).stdout.split()
        paths = [p for p in listed if not p.startswith("tests/layout/")]  # the check's own fixtures
    faults = [f for f in (check(root, p) for p in paths) if f]
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
