#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Facts the manual states about the tree, checked against the tree: the fuzz
targets it lists are those in fuzz/, the rooms of cli/ it names are those
that exist, the sink cli/README.md calls the smallest is the smallest, and
the default preset's name says its build type.

  scripts/doc_facts.py [--root DIR]
Exit status 1 with one line per fact that no longer holds.
"""
import argparse
import glob
import json
import os
import re
import sys


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def row(text, first_cell):
    """The table row whose first cell is `first_cell`, or ""."""
    for line in text.splitlines():
        if line.startswith(f"| {first_cell} |"):
            return line
    return ""


def check(root):
    problems = []
    security, layout, cli_readme = read(root, "docs/security.md"), read(root, "docs/layout.md"), read(root, "cli/README.md")

    targets = {os.path.basename(p)[:-4] for p in glob.glob(os.path.join(root, "fuzz", "fuzz_*.cpp"))}
    for page, first in (("docs/security.md", "`fuzz`"), ("docs/layout.md", "`fuzz/`")):
        listed = set(re.findall(r"`(fuzz_\w+)`", row(security if page.endswith("security.md") else layout, first)))
        if listed != targets:
            problems.append(f"{page}: the {first} row lists {sorted(listed)}; fuzz/ has {sorted(targets)}")

    rooms = sorted(d for d in os.listdir(os.path.join(root, "cli")) if os.path.isdir(os.path.join(root, "cli", d)))
    sink_rooms = sorted(d for d in os.listdir(os.path.join(root, "cli", "sinks"))
                        if os.path.isdir(os.path.join(root, "cli", "sinks", d)))
    cli_row = row(layout, "`cli/`")
    for room in rooms + sink_rooms:
        if f"{room}/`" not in cli_row:  # `sinks/` or `cli/service/`
            problems.append(f"docs/layout.md: the `cli/` row does not name {room}/")
    table = {m for m in re.findall(r"^\| `([a-z]+)/` \|", cli_readme, re.M)}
    for room in rooms:
        if room not in table:
            problems.append(f"cli/README.md: the folder table has no row for {room}/")
    sinks_row = row(cli_readme, "`sinks/`")
    for room in sink_rooms:
        if f"`{room}/`" not in sinks_row:
            problems.append(f"cli/README.md: the `sinks/` row does not name {room}/")

    m = re.search(r"copy the smallest file in `sinks/` \(`([\w.]+)`\)", cli_readme)
    sinks = {os.path.basename(p): os.path.getsize(p) for p in glob.glob(os.path.join(root, "cli", "sinks", "sink_*.cpp"))}
    smallest = min(sinks, key=sinks.get)
    if not m or m.group(1) != smallest:
        problems.append(f"cli/README.md: the smallest sink is {smallest}, not {m.group(1) if m else '(none named)'}")

    presets = json.loads(read(root, "CMakePresets.json"))["configurePresets"]
    default = next(p for p in presets if p["name"] == "default")
    build_type = default["cacheVariables"]["CMAKE_BUILD_TYPE"]
    if build_type not in default.get("displayName", ""):
        problems.append(f"CMakePresets.json: the default preset's name does not say {build_type}")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    problems = check(ap.parse_args().root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
