#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every place that states the project's version states the same.

The version is project(... VERSION x.y.z) in CMakeLists.txt; the header's
macros, the Python package, the firmware manifests, the changelog's newest
release and, given a build tree, the pkg-config file, the CMake package and
the tool's --version must all agree with it.

Usage: scripts/check_versions.py [--root DIR] [--build DIR] [--tool PATH]
"""
import argparse
import json
import os
import re
import subprocess
import sys


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        return f.read()


def one(pattern, text, what):
    m = re.search(pattern, text, re.M)
    if not m:
        raise ValueError(f"{what}: no version found")
    return m.group(1)


def source_versions(root):
    """(place, version) for every place in the sources."""
    header = read(root, "include/ostrelble.h")
    parts = [one(rf"^#define OSTRELBLE_VERSION_{p}\s+(\d+)\s*$", header, "include/ostrelble.h " + p)
             for p in ("MAJOR", "MINOR", "PATCH")]
    out = [
        ("include/ostrelble.h OSTRELBLE_VERSION_STRING",
         one(r'^#define OSTRELBLE_VERSION_STRING\s+"([^"]+)"', header, "include/ostrelble.h")),
        ("include/ostrelble.h MAJOR.MINOR.PATCH", ".".join(parts)),
        ("python/pyproject.toml", one(r'^version\s*=\s*"([^"]+)"', read(root, "python/pyproject.toml"),
                                      "python/pyproject.toml")),
        ("python/ostrelble/__init__.py", one(r'^__version__\s*=\s*"([^"]+)"',
                                             read(root, "python/ostrelble/__init__.py"), "__init__.py")),
        ("library.json", json.loads(read(root, "library.json"))["version"]),
        ("library.properties", one(r"^version=(\S+)$", read(root, "library.properties"), "library.properties")),
        ("idf_component.yml", one(r'^version:\s*"?([^"\s]+)"?\s*$', read(root, "idf_component.yml"),
                                  "idf_component.yml")),
        ("CHANGELOG.md newest release", one(r"^## \[(\d+\.\d+\.\d+)\]", read(root, "CHANGELOG.md"),
                                            "CHANGELOG.md")),
    ]
    return out


def build_versions(build, tool):
    out = []
    if build:
        out.append(("ostrelble.pc", one(r"^Version:\s*(\S+)$", read(build, "ostrelble.pc"), "ostrelble.pc")))
        out.append(("ostrelbleConfigVersion.cmake",
                    one(r'^set\(PACKAGE_VERSION "([^"]+)"\)', read(build, "ostrelbleConfigVersion.cmake"),
                        "ostrelbleConfigVersion.cmake")))
    if tool:
        said = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout
        out.append(("ostrelble --version", one(r"^ostrelble (\S+)$", said, "ostrelble --version")))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--build")
    ap.add_argument("--tool")
    args = ap.parse_args()
    try:
        version = one(r"^project\(ostrelble\s*\n\s*VERSION\s+(\d+\.\d+\.\d+)", read(args.root, "CMakeLists.txt"),
                      "CMakeLists.txt")
        places = source_versions(args.root) + build_versions(args.build, args.tool)
    except (OSError, ValueError, KeyError, subprocess.CalledProcessError) as e:
        print(f"check_versions: {e}")
        return 1
    wrong = [(p, v) for p, v in places if v != version]
    for p, v in wrong:
        print(f"{p} says {v}, CMakeLists.txt says {version}")
    if not wrong:
        print(f"version {version} in all {len(places) + 1} places")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
