#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the self-check program and checks its whole output and exit status.

  run_selfcheck.py pass   SOURCE -- COMMAND...
  run_selfcheck.py broken SOURCE -- COMMAND...

"pass": exactly "ostrelble core: all tests passed" and status 0.
"broken": the program is linked with a cipher that always fails. Every
expectation that needs a decryption fails, and with it every expectation that
reads the record afterwards (it still holds the 0xAA fill): numbers 4 to 54 and
62. The expected FAIL lines are derived here from SOURCE: file name, line
number and the expression text exactly as written.
"""
import os
import re
import subprocess
import sys

BROKEN_FAILS = set(range(4, 55)) | {62}


def expectations(source):
    """(line number, expression text) of each CHECK in main, in order."""
    found = []
    with open(source, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            m = re.match(r"^\s*CHECK\((.*)\);\s*$", line)
            if m:
                found.append((number, m.group(1)))
    return found


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        print(__doc__)
        return 2
    mode, source, command = argv[1], argv[2], argv[4:]
    checks = expectations(source)
    if len(checks) != 67:
        print("expected 67 CHECK lines in %s, found %d" % (source, len(checks)))
        return 1

    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    out = run.stdout.decode("utf-8", "replace")
    err = run.stderr.decode("utf-8", "replace")
    name = os.path.basename(source)

    if mode == "pass":
        expected = "ostrelble core: all tests passed\n"
        status = 0
    elif mode == "broken":
        lines = ["FAIL %s:%d: %s\n" % (name, number, text)
                 for i, (number, text) in enumerate(checks, start=1) if i in BROKEN_FAILS]
        expected = "".join(lines) + "ostrelble core: %d FAILURE(S)\n" % len(lines)
        status = 1
    else:
        print("unknown mode " + mode)
        return 2

    ok = True
    if out != expected:
        ok = False
        print("--- expected output ---\n" + expected + "--- actual output ---\n" + out, end="")
    if run.returncode != status:
        ok = False
        print("exit status %d, expected %d" % (run.returncode, status))
    if err:
        ok = False
        print("unexpected standard error output:\n" + err)
    if ok:
        print("self-check %s: output and exit status as expected" % mode)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
