#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the self-check program and checks its whole output and exit status.

  run_selfcheck.py pass   SOURCE -- COMMAND...
  run_selfcheck.py broken SOURCE -- COMMAND...

"pass": exactly "ostrelble core: all tests passed" and status 0.
"broken": the program is linked with a cipher that always fails. Exactly the
expectations written CHECK_DECRYPTED (those that need a decryption, or read
the record it would have filled: it still holds the 0xAA fill) fail. The
expected FAIL lines are derived here from SOURCE: file name, line number and
the expression text exactly as written, so adding an expectation of either
kind needs no change here.
"""
import os
import re
import subprocess
import sys

EXPECTATION = re.compile(r"^\s*(CHECK|CHECK_DECRYPTED)\((.*)\);\s*$")
# Any use of either macro, however written; the definitions aside.
ANY_USE = re.compile(r"\bCHECK(_DECRYPTED)?\s*\(")


def expectations(source):
    """(line number, macro, expression text) of each expectation, in order,
    or a message naming a use this parser would miss."""
    found = []
    with open(source, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            if line.lstrip().startswith("#define"):
                continue
            m = EXPECTATION.match(line)
            uses = len(ANY_USE.findall(line))
            if (1 if m else 0) != uses:
                return "%s:%d: write each expectation alone on one line" % (source, number)
            if m:
                found.append((number, m.group(1), m.group(2)))
    return found


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        print(__doc__)
        return 2
    mode, source, command = argv[1], argv[2], argv[4:]
    checks = expectations(source)
    if isinstance(checks, str):
        print(checks)
        return 1
    # Both kinds must be there, or the failure path proves nothing.
    if {macro for _, macro, _ in checks} != {"CHECK", "CHECK_DECRYPTED"}:
        print("%s: expected both CHECK and CHECK_DECRYPTED expectations" % source)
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
                 for number, macro, text in checks if macro == "CHECK_DECRYPTED"]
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
