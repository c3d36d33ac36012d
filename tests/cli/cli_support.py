# SPDX-License-Identifier: MIT
"""What the command-line tool's test drivers share: the tool under test, the
reference advertisements and keys, and run(), which also checks that no key
text ever reaches standard output or standard error, whatever its spelling."""
import json
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from secret_files import owner_only  # noqa: E402,F401  (the drivers' helper too)

DATA = os.path.join(HERE, "data")
GOLDEN = os.path.join(HERE, "golden")
TOOL = None  # set by main()


# The self-check's test key and reference advertisements, from the tests' one
# copy (made by scripts/make_reference_vectors.py).
with open(os.path.join(HERE, "..", "common", "reference_vectors.json"), encoding="utf-8") as _f:
    _REFERENCE = json.load(_f)
KEY = _REFERENCE["key"]
_ADS = {v["name"]: v["advertisement"] for v in _REFERENCE["vectors"]}
SOLAR, BATMON, KQ = _ADS["solar"], _ADS["batmon"], _ADS["kq"]
# SOLAR with state 14 (no name) and error 27 (the library names none but 0):
# its first two ciphertext bytes XORed with 03^0e and 00^1b.
UNNAMED = "e1021060a0000134123f8d55ef55204b16112ec7cec57502b5b75b9d591946"
# SOLAR in float state (5): its first ciphertext byte XORed with 03^05.
FLOATING = "e1021060a0000134123f864eef55204b16112ec7cec57502b5b75b9d591946"

# A second device with a key of its own: a solar charger (float, 26.48 V,
# -1.2 A, 87 W, 350 Wh, load 5.0 A; nonce 0x0777) encrypted under KEY2 with
# python3-cryptography's AES-128-CTR, counter block = nonce LE + 14 zeros.
KEY2 = "a1b2c3d4e5f60718293a4b5c6d7e8f90"
SOLAR2 = "e1021042a000017707a15c99910880b0ecb3eb8d7ff6da0ea21b7fb2a4d08a"

# A key that passes the key-check byte (same first byte) but is wrong.
KEY_LATE_WRONG = KEY[:2] + "00" * 15
SECRETS = [KEY, KEY2, KEY_LATE_WRONG, KEY[:-1], KEY + "0"]

DEV1 = "AA:BB:CC:00:00:01"
DEV2 = "AA:BB:CC:00:00:02"
DEV3 = "AA:BB:CC:00:00:03"


# Part of a key this long, with every non-digit between dropped, is a leak:
# a GUID-style key once leaked its middle 12 digits between dashes.
LEAK_DIGITS = 10


def leaks(text):
    """The key texts in `text`, in any spelling: separators, 0x, case."""
    digits = re.sub(r"[^0-9a-f]", "", re.sub(r"0x", "", text.lower()))
    found = [s for s in SECRETS if s in digits]
    # KEY_LATE_WRONG is mostly zeros; only whole it says anything.
    for secret in (KEY, KEY2):
        if any(secret[i:i + LEAK_DIGITS] in digits for i in range(len(secret) - LEAK_DIGITS + 1)):
            found.append(secret)
    return found


# The help's runnable examples hold the self-check's test key on purpose, in
# a block of their own; only that block is exempt from the leak check.
EXAMPLES_HEADING = "Examples (the self-check's test key and advertisement):"


def without_examples(text):
    kept, inside = [], False
    for line in text.splitlines():
        if line == EXAMPLES_HEADING:
            inside = True
        elif inside and not line.strip():
            inside = False
        if not inside:
            kept.append(line)
    return "\n".join(kept)


def run(args, stdin=b"", env=None, timeout=60, pass_fds=()):
    """Runs the tool; returns (exit status, stdout, stderr) as text."""
    full_env = {k: v for k, v in os.environ.items() if k != "OSTRELBLE_KEY"}
    full_env.update(env or {})
    if isinstance(stdin, str):
        stdin = stdin.encode()
    proc = subprocess.run([TOOL] + args, input=stdin, capture_output=True, env=full_env, timeout=timeout,
                          pass_fds=pass_fds)
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode < 0:
        raise AssertionError(f"tool died of signal {-proc.returncode}: {args}\n{err}")
    if leaks(without_examples(out) + without_examples(err)):
        raise AssertionError(f"key text appeared in the output of {args}:\n{out}{err}")
    return proc.returncode, out, err


# A receive time for captures: 2026-12-22T07:10:00.123456Z.
T0 = 1797923400123456
SOLAR_PLAINTEXT = bytes.fromhex("03002c05360078005401ff5fa1a2a3a4a5a6a7a8a9")


def timed_capture(path, steps):
    """Writes a btsnoop capture of steps (device, data version, seconds after
    T0): the solar reference's plaintext under KEY, a new nonce per data
    version, so equal versions are equal data."""
    sys.path.insert(0, os.path.join(HERE, "..", "common"))
    import advertisement
    import capture_writer as cw

    key = bytes.fromhex(KEY)
    events = []
    for device, version, seconds in steps:
        mfr = advertisement.advertisement(key, SOLAR_PLAINTEXT, nonce=0x1000 + version)
        ad = cw.flags() + cw.manufacturer(0x02E1, mfr[2:])
        events.append((T0 + int(round(seconds * 1e6)), cw.le_advertising_report([(0, 0, device, ad, -50)])))
    cw.write(path, cw.hci_container("btsnoop-2001", events))


def json_lines(text):
    return [json.loads(line) for line in text.splitlines()]




def main(doc):
    """test_X.py TOOL [TestClass ...]"""
    global TOOL
    if len(sys.argv) < 2:
        sys.exit(doc)
    TOOL = os.path.abspath(sys.argv[1])
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + sys.argv[2:])
