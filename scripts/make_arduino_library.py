#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Assembles the Arduino library archive: the layout Arduino's library
manager and "Add .ZIP Library..." expect, with the public header beside the
sources (Arduino puts only a library's src/ on the include path).

  scripts/make_arduino_library.py [--out DIR]     writes DIR/ostrelble-VERSION.zip

  ostrelble/library.properties       this repository's, as it is
  ostrelble/LICENSE
  ostrelble/src/                     include/ostrelble.h and src/*.cpp, src/*.h
  ostrelble/examples/ScanDecode/     examples/arduino/ScanDecode/ with the
                                     framework-independent examples/firmware/
                                     scan_decode.c and .h beside the sketch

The mbedTLS adapter stays out: not every Arduino core has mbedTLS. The
version is library.properties' own, which must equal project()'s.
"""
import argparse
import os
import re
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "ostrelble"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*ostrelble\b[^)]*\bVERSION\s+([0-9.]+)", f.read())
    if not m:
        sys.exit("make_arduino_library: no project(ostrelble VERSION ...) in CMakeLists.txt")
    return m.group(1)


def properties_version():
    with open(os.path.join(ROOT, "library.properties"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("version="):
                return line.split("=", 1)[1].strip()
    sys.exit("make_arduino_library: library.properties has no version")


def members():
    """(path in the archive, path in the repository), in archive order."""
    out = [("library.properties", "library.properties"), ("LICENSE", "LICENSE"),
           ("src/ostrelble.h", "include/ostrelble.h")]
    for name in sorted(os.listdir(os.path.join(ROOT, "src"))):
        if name.endswith((".cpp", ".h")):
            out.append(("src/" + name, "src/" + name))
    examples = os.path.join(ROOT, "examples", "arduino")
    for sketch in sorted(os.listdir(examples)):
        for name in sorted(os.listdir(os.path.join(examples, sketch))):
            out.append(("examples/%s/%s" % (sketch, name), "examples/arduino/%s/%s" % (sketch, name)))
        for name in ("scan_decode.c", "scan_decode.h"):
            out.append(("examples/%s/%s" % (sketch, name), "examples/firmware/" + name))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "build"), help="directory for the archive (default build/)")
    args = parser.parse_args()
    version = properties_version()
    if version != project_version():
        sys.exit("make_arduino_library: library.properties says %s, CMakeLists.txt says %s"
                 % (version, project_version()))
    os.makedirs(args.out, exist_ok=True)
    archive = os.path.join(args.out, "%s-%s.zip" % (NAME, version))
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for inside, source in members():
            # A fixed time stamp: the same sources give the same archive.
            info = zipfile.ZipInfo("%s/%s" % (NAME, inside), date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(ROOT, source), "rb") as f:
                z.writestr(info, f.read())
    print(archive)
    return 0


if __name__ == "__main__":
    sys.exit(main())
