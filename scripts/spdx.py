#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Puts an SPDX licence line at the head of every source file, or checks it.

Usage: scripts/spdx.py [--check]    (from the repository root)
"""
import subprocess
import sys

LINE = "SPDX-License-Identifier: MIT"
COMMENT = {".c": "//", ".cpp": "//", ".h": "//", ".ld": None, ".py": "#", ".sh": "#", ".cmake": "#",
           ".in": "#", ".txt": "#", ".yml": "#", ".yaml": "#", ".toml": "#", ".pyi": "#", ".ino": "//",
           ".conf": "#", ".service": "#"}


def comment_for(path):
    name = path.rsplit("/", 1)[-1]
    if name == "CMakeLists.txt" or name == "run" or name == "Kconfig":
        return "#"
    ext = "." + name.rsplit(".", 1)[-1] if "." in name else ""
    if ext == ".ld":
        return "/*"
    if ext == ".txt":
        return None  # data and package lists, not source
    return COMMENT.get(ext)


def files():
    out = subprocess.run(["git", "ls-files"], capture_output=True, text=True, check=True).stdout.split()
    return [f for f in out if not f.startswith(("fuzz/corpus/", "tests/cli/golden/", "tests/cli/data/"))
            and comment_for(f)]


def tagged(text):
    return LINE in "\n".join(text.splitlines()[:3])


def add(path, text):
    c = comment_for(path)
    line = "/* " + LINE + " */\n" if c == "/*" else c + " " + LINE + "\n"
    lines = text.splitlines(keepends=True)
    if lines and lines[0].startswith("#!"):
        return lines[0] + line + "".join(lines[1:])
    return line + text


def main():
    check = "--check" in sys.argv[1:]
    missing = []
    for path in files():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if tagged(text):
            continue
        missing.append(path)
        if not check:
            with open(path, "w", encoding="utf-8") as f:
                f.write(add(path, text))
    if check and missing:
        print("no SPDX line in: " + " ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
