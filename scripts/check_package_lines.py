#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the documentation's `apt-get install` lines against .ci/packages/.

.ci/packages/*.txt is the one list of what to install. In README.md and
docs/*.md, each package an `apt-get install` line of a code block names must
be one CI installs (.ci/packages/ or a step's need_packages), so a dropped or
misspelt package shows; and a block right after a marker
<!-- packages: FILE ... --> must install every package of those files
(.ci/packages/FILE.txt), so a package added there reaches the reader.

Usage: scripts/check_package_lines.py [--root DIR]
"""
import argparse
import glob
import os
import re
import sys


def packages_of(path):
    with open(path, encoding="utf-8") as f:
        return [p for line in f for p in line.split("#")[0].split()]


def ci_packages(root):
    known = set()
    for path in glob.glob(os.path.join(root, ".ci", "packages", "*.txt")):
        known.update(packages_of(path))
    for path in glob.glob(os.path.join(root, ".ci", "steps", "*.sh")):
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"\\\n", " ", f.read())
        for args in re.findall(r"^\s*need_packages\s+([^\n\"$]+)", text, re.M):
            known.update(args.split())
    return known


def blocks(text):
    """(line number, marker files or None, [apt-get install lines joined]) per code block."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            start = i
            marker = None
            for back in range(start - 1, max(start - 4, -1), -1):
                m = re.match(r"^<!-- packages: ([\w .-]+) -->$", lines[back])
                if m:
                    marker = m.group(1).split()
                    break
                if lines[back].strip() and not lines[back].startswith("<!--"):
                    break
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            joined = re.sub(r"\\\n\s*", " ", "\n".join(body)).splitlines()
            installs = [re.sub(r"\s#.*$", "", l) for l in joined if re.search(r"\bapt-get install\b", l)]
            yield start + 1, marker, installs
        i += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)
    known = ci_packages(root)
    failures = []
    marked = 0
    for path in [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md"))):
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, marker, installs in blocks(text):
            named = set()
            for line in installs:
                words = re.sub(r"\$\([^)]*\)", "", line.split("apt-get install", 1)[1]).split()
                named.update(w for w in words if not w.startswith("-") and not w.startswith(("./", "$", "/")))
            for p in sorted(named - known):
                failures.append(f"{rel}:{number}: {p} is no package CI installs (.ci/packages/, need_packages)")
            if marker is None:
                continue
            marked += 1
            for name in marker:
                file = os.path.join(root, ".ci", "packages", name + ".txt")
                if not os.path.exists(file):
                    failures.append(f"{rel}:{number}: marker names .ci/packages/{name}.txt, which is not there")
                    continue
                for p in packages_of(file):
                    if p not in named:
                        failures.append(f"{rel}:{number}: leaves out {p} (.ci/packages/{name}.txt)")
    for f in failures:
        print(f"check_package_lines: {f}", file=sys.stderr)
    print(f"check_package_lines: {marked} marked blocks, {len(failures)} disagreements with .ci/packages/")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
