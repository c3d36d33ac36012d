#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zephyr/Kconfig parses with kconfiglib, behaves as documented, and defines
every CONFIG_ symbol that zephyr/CMakeLists.txt reads.

  check_kconfig.py REPO_ROOT

Zephyr's own CPP and MBEDTLS symbols are stood in for by a small top-level
Kconfig. Exit 0 when all holds, 1 with one line per fault, 77 when
python3-kconfiglib is missing (1 under OSTRELBLE_TESTS_REQUIRE_ALL=1).
"""
import os
import re
import sys
import tempfile

try:
    import kconfiglib
except ImportError:
    print("python3-kconfiglib missing")
    sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else 77)

ROOT = os.path.abspath(sys.argv[1])
faults = []

STUB = """\
config CPP
\tbool "C++ support"
config MBEDTLS
\tbool "mbedTLS"
source "%s"
""" % os.path.join(ROOT, "zephyr", "Kconfig")


def load():
    with tempfile.NamedTemporaryFile("w", suffix=".Kconfig", delete=False) as f:
        f.write(STUB)
    try:
        kconf = kconfiglib.Kconfig(f.name, warn_to_stderr=False)
    finally:
        os.unlink(f.name)
    for warning in kconf.warnings:
        faults.append("kconfiglib: " + warning)
    return kconf


def value(kconf, name):
    return kconf.syms[name].str_value


def configure(**settings):
    kconf = load()
    for name in ("CPP", "MBEDTLS", "OSTRELBLE", "OSTRELBLE_MBEDTLS"):
        if name in settings:
            kconf.syms[name].set_value(settings[name])
    return kconf


def expect(what, got, want):
    if got != want:
        faults.append("%s: %r, want %r" % (what, got, want))


kconf = load()
defined = {name for name, sym in kconf.syms.items() if sym.nodes}
for name in ("OSTRELBLE", "OSTRELBLE_MBEDTLS", "OSTRELBLE_AES_ENGINE_AUTO", "OSTRELBLE_AES_ENGINE_COMPACT",
             "OSTRELBLE_AES_ENGINE_WORD"):
    if name not in defined:
        faults.append("zephyr/Kconfig does not define %s" % name)

# What zephyr/CMakeLists.txt reads must exist here, spelled the same.
with open(os.path.join(ROOT, "zephyr", "CMakeLists.txt"), encoding="utf-8") as f:
    for name in sorted(set(re.findall(r"\bCONFIG_([A-Z0-9_]+)", f.read()))):
        if name not in defined:
            faults.append("zephyr/CMakeLists.txt reads CONFIG_%s, which zephyr/Kconfig does not define" % name)

# The library needs C++; the adapter needs mbedTLS; the engine defaults to AUTO.
expect("OSTRELBLE without CPP", value(configure(CPP=0, OSTRELBLE=2), "OSTRELBLE"), "n")
k = configure(CPP=2, OSTRELBLE=2)
expect("OSTRELBLE with CPP", value(k, "OSTRELBLE"), "y")
expect("default engine", value(k, "OSTRELBLE_AES_ENGINE_AUTO"), "y")
expect("OSTRELBLE_MBEDTLS without MBEDTLS",
       value(configure(CPP=2, MBEDTLS=0, OSTRELBLE=2, OSTRELBLE_MBEDTLS=2), "OSTRELBLE_MBEDTLS"), "n")
expect("OSTRELBLE_MBEDTLS with MBEDTLS",
       value(configure(CPP=2, MBEDTLS=2, OSTRELBLE=2, OSTRELBLE_MBEDTLS=2), "OSTRELBLE_MBEDTLS"), "y")
k = configure(CPP=2, OSTRELBLE=2)
k.syms["OSTRELBLE_AES_ENGINE_COMPACT"].set_value(2)
expect("engine choice", [value(k, "OSTRELBLE_AES_ENGINE_" + e) for e in ("AUTO", "COMPACT", "WORD")],
       ["n", "y", "n"])
expect("engine options without OSTRELBLE", value(configure(CPP=2), "OSTRELBLE_AES_ENGINE_AUTO"), "n")

for line in faults:
    print(line)
print("zephyr/Kconfig: %s" % ("%d faults" % len(faults) if faults else "parses and behaves as documented"))
sys.exit(1 if faults else 0)
