#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the Python package into a virtual environment in the build tree,
then runs one pytest file there.

  run_pytest.py --source ROOT --build DIR [--tool PATH] [--needs MOD,...] TEST_FILE
  run_pytest.py --source ROOT --build DIR --mypy FILE...   (a .md: its python blocks)

The environment is made with Debian's interpreter and --system-site-packages,
so pytest, cryptography, home_assistant_bluetooth and bleak come from Debian.
The extension is built with setup.py into DIR (never into the source tree)
under a lock, so parallel ctest runs build it once. Exit 77 when a needed
program or module is missing, unless OSTRELBLE_TESTS_REQUIRE_ALL=1.
"""
from __future__ import annotations

import argparse
import fcntl
import os
import re
import subprocess
import sys
import sysconfig

SKIP = 77
DEBIAN_PYTHON = "/usr/bin/python3"


def missing(what: str) -> int:
    if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1":
        print(f"required but missing: {what}", file=sys.stderr)
        return 1
    print(f"skipped: {what} missing")
    return SKIP


def importable(python: str, module: str) -> bool:
    return subprocess.run([python, "-c", f"import {module}"], capture_output=True).returncode == 0


def prepare(source: str, build: str) -> tuple[str, str] | str:
    """(venv python, package dir), or the name of what is missing."""
    if not os.path.exists(DEBIAN_PYTHON):
        return DEBIAN_PYTHON
    if not importable(DEBIAN_PYTHON, "venv") or not importable(DEBIAN_PYTHON, "ensurepip"):
        return "python3-venv"
    if not importable(DEBIAN_PYTHON, "setuptools"):
        return "python3-setuptools"
    include = subprocess.run([DEBIAN_PYTHON, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"],
                             capture_output=True, text=True).stdout.strip()
    if not os.path.exists(os.path.join(include, "Python.h")):
        return "python3-dev"

    os.makedirs(build, exist_ok=True)
    venv = os.path.join(build, "venv")
    python = os.path.join(venv, "bin", "python")
    lib = os.path.join(build, "lib")
    with open(os.path.join(build, "build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(python):
            subprocess.run([DEBIAN_PYTHON, "-m", "venv", "--system-site-packages", "--without-pip", venv],
                           check=True)
        # An extension of an interpreter-specific build left from before the
        # abi3 one would be imported first.
        package = os.path.join(lib, "ostrelble")
        if os.path.isdir(package):
            for name in os.listdir(package):
                if name.startswith("_ostrelble.cpython-") and name.endswith(".so"):
                    os.remove(os.path.join(package, name))
        # build_ext rebuilds when a source is newer than the extension.
        built = subprocess.run([python, "setup.py", "-q", "build_py", "--build-lib", lib,
                                "build_ext", "--build-lib", lib, "--build-temp", os.path.join(build, "temp")],
                               cwd=os.path.join(source, "python"), capture_output=True, text=True)
        if built.returncode != 0:
            sys.stderr.write(built.stdout + built.stderr)
            raise SystemExit("building the extension failed")
        site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                              capture_output=True, text=True, check=True).stdout.strip()
        with open(os.path.join(site, "ostrelble-build.pth"), "w") as pth:
            pth.write(lib + "\n")
    return python, lib


def python_blocks(markdown: str, out_dir: str) -> list[str]:
    """Each ```python block of a Markdown file as a file of its own."""
    with open(markdown, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"^```python\n(.*?)^```$", text, re.M | re.S)
    if not blocks:
        raise SystemExit(f"{markdown}: no python block")
    stem = os.path.basename(os.path.dirname(os.path.abspath(markdown))) + "_" + os.path.splitext(
        os.path.basename(markdown))[0]
    paths = []
    os.makedirs(out_dir, exist_ok=True)
    for n, block in enumerate(blocks, start=1):
        path = os.path.join(out_dir, f"{stem}_{n}.py")
        with open(path, "w", encoding="utf-8") as f:
            f.write(block)
        paths.append(path)
    return paths


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--tool")
    ap.add_argument("--needs", default="")
    ap.add_argument("--mypy", action="store_true")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()

    ready = prepare(os.path.abspath(args.source), os.path.abspath(args.build))
    if isinstance(ready, str):
        return missing(ready)
    python, lib = ready
    needs = ["pytest"] + [m for m in args.needs.split(",") if m]
    if args.mypy:
        needs = ["mypy"]
    for module in needs:
        if not importable(python, module):
            return missing(f"python module {module}")

    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", OSTRELBLE_SOURCE_DIR=os.path.abspath(args.source))
    if args.tool:
        env["OSTRELBLE_TOOL"] = os.path.abspath(args.tool)
    if args.mypy:
        # The package as installed (with its stub and py.typed), and code
        # written against it the way users write it.
        mypy = [python, "-m", "mypy", "--strict", "--no-incremental"]
        files: list[str] = []
        for f in args.files:
            files += python_blocks(f, os.path.join(args.build, "readme")) if f.endswith(".md") else [os.path.abspath(f)]
        # One run per file: blocks are separate programs with names of their own.
        for target in [["-p", "ostrelble"]] + [[f] for f in files]:
            rc = subprocess.run(mypy + target, cwd=args.build, env=dict(env, MYPYPATH=lib)).returncode
            if rc != 0:
                return rc
        return 0
    cmd = [python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", os.path.dirname(os.path.abspath(args.files[0]))]
    cmd += [os.path.abspath(f) for f in args.files]
    rc = subprocess.run(cmd, cwd=args.build, env=env).returncode
    return 1 if rc == 5 else rc  # 5: no test collected


if __name__ == "__main__":
    sys.exit(main())
