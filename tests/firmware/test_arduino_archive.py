#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/make_arduino_library.py makes the layout docs/firmware.md documents,
and that layout builds the way Arduino builds it: the library's src/ and the
sketch's own folder as the only include paths.

  test_arduino_archive.py REPO_ROOT C_COMPILER CXX_COMPILER
"""
import filecmp
import glob
import os
import subprocess
import sys
import tempfile
import zipfile

ROOT, CC, CXX = sys.argv[1], sys.argv[2], sys.argv[3]
faults = []

with tempfile.TemporaryDirectory() as work:
    out = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_arduino_library.py"), "--out", work],
                         check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
    with open(os.path.join(ROOT, "library.properties"), encoding="utf-8") as f:
        version = [l.split("=", 1)[1].strip() for l in f if l.startswith("version=")][0]
    if os.path.basename(out) != "ostrelble-%s.zip" % version:
        faults.append("archive is named %s" % os.path.basename(out))

    # The documented layout, exactly: nothing more, nothing less.
    want = {"library.properties": "library.properties", "LICENSE": "LICENSE",
            "src/ostrelble.h": "include/ostrelble.h"}
    for source in glob.glob(os.path.join(ROOT, "src", "*.cpp")) + glob.glob(os.path.join(ROOT, "src", "*.h")):
        want["src/" + os.path.basename(source)] = "src/" + os.path.basename(source)
    for sketch in os.listdir(os.path.join(ROOT, "examples", "arduino")):
        for name in os.listdir(os.path.join(ROOT, "examples", "arduino", sketch)):
            want["examples/%s/%s" % (sketch, name)] = "examples/arduino/%s/%s" % (sketch, name)
        if not os.path.isfile(os.path.join(ROOT, "examples", "arduino", sketch, sketch + ".ino")):
            faults.append("examples/arduino/%s has no %s.ino (Arduino wants the folder's name)" % (sketch, sketch))
        for name in ("scan_decode.c", "scan_decode.h"):
            want["examples/%s/%s" % (sketch, name)] = "examples/firmware/" + name

    unpacked = os.path.join(work, "unpacked")
    with zipfile.ZipFile(out) as z:
        names = z.namelist()
        z.extractall(unpacked)
    got = set()
    for name in names:
        if not name.startswith("ostrelble/"):
            faults.append("%s is outside the one top-level folder ostrelble/" % name)
        got.add(name[len("ostrelble/"):])
    for missing in sorted(set(want) - got):
        faults.append("archive lacks %s" % missing)
    for extra in sorted(got - set(want)):
        faults.append("archive holds %s, which the layout does not have" % extra)
    for inside, source in sorted(want.items()):
        if inside in got and not filecmp.cmp(os.path.join(unpacked, "ostrelble", inside),
                                             os.path.join(ROOT, source), shallow=False):
            faults.append("archive's %s differs from %s" % (inside, source))

    # As Arduino compiles it: the library with src/ alone on the include
    # path, the sketch's C file with its folder and the library's src/.
    lib = os.path.join(unpacked, "ostrelble", "src")
    objects = os.path.join(work, "objects")
    os.makedirs(objects)
    compiles = [[CXX, "-std=c++17", "-fno-exceptions", "-fno-rtti", "-I" + lib, "-c", s, "-o",
                 os.path.join(objects, os.path.basename(s) + ".o")] for s in sorted(glob.glob(os.path.join(lib, "*.cpp")))]
    for sketch in glob.glob(os.path.join(unpacked, "ostrelble", "examples", "*")):
        for c in glob.glob(os.path.join(sketch, "*.c")):
            compiles.append([CC, "-std=c99", "-I" + sketch, "-I" + lib, "-c", c, "-o",
                             os.path.join(objects, os.path.basename(sketch) + "_" + os.path.basename(c) + ".o")])
    for command in compiles:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if result.returncode != 0:
            faults.append("does not compile as Arduino would: %s\n%s" % (" ".join(command), result.stdout))

    # The same sources give the same archive, byte for byte.
    again = os.path.join(work, "again")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_arduino_library.py"), "--out", again],
                   check=True, stdout=subprocess.DEVNULL)
    if not filecmp.cmp(out, os.path.join(again, os.path.basename(out)), shallow=False):
        faults.append("two runs give different archives")

for line in faults:
    print(line)
print("arduino archive: %s" % ("%d faults" % len(faults) if faults else "the documented layout, and it compiles"))
sys.exit(1 if faults else 0)
