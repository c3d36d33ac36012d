#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every program the tests and CI run comes from a package CI installs.

A test passes only where its program is; CI installs .ci/packages/*.txt for
the test suite and each step adds its own need_packages. A program that is
here by chance (installed by hand, or by another package's recommends) gives a
suite that is green here and red on a fresh machine. So each program named

  - by the tests and benchmarks (shutil.which, require/need, a subprocess's
    argv[0], an absolute /usr/bin path, CMake's find_program): it must be on
    this machine and come from a package of .ci/packages/ or one of their
    dependencies, or from the base system (Essential or Priority required);
  - at a command's place in CI's shell scripts (.ci/, the scripts they call):
    when it is on this machine, its package must be one of the above or one
    that a need_packages line (or release.sh's lists) installs.

Usage: scripts/check_test_programs.py [--root DIR]
Prints each failure with the program's name and the file naming it; exit 1.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

PY_PATTERNS = [
    r"shutil\.which\(\s*\"([^\"]+)\"",
    r"(?:subprocess\.\w+|Popen|Tool|Spawned)\(\s*\[\s*\"([^\"]+)\"",
    r"\"((?:/usr)?/s?bin/[\w.+-]+)\"",
]
# require("a", "b", ...) and need("a"): every string argument.
PY_CALLS = r"\b(?:require|need)\(([^)]*)\)"
# NEEDS = {"Group": ["tshark", "editcap"], ...}: what a group checks for.
PY_NEEDS = r"^NEEDS\s*=\s*\{(.*)\}"
CMAKE_PATTERNS = [
    r"find_program\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)",
    r"COMMAND\s+((?:/usr)?/s?bin/[\w.+-]+)",
]
SHELL_WORD = re.compile(r"^(?:/usr)?(?:/s?bin/)?[a-z][\w.+-]*$")
# Words at a command's place that run the next word.
PREFIXES = {"sudo", "env", "exec", "command", "time", "nohup", "setsid", "xargs", "taskset", "timeout", "then",
            "do", "else", "elif", "if", "while", "until", "!", "{", "(", "in_chroot"}


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def python_names(text):
    names = set()
    for pattern in PY_PATTERNS:
        names.update(re.findall(pattern, text))
    for args in re.findall(PY_CALLS, text):
        names.update(re.findall(r"\"([^\"]+)\"", args.split("modules=")[0]))
    for body in re.findall(PY_NEEDS, text, re.M):
        names.update(re.findall(r"\"([a-z][\w.+-]*)\"", re.sub(r"\"\w+\":", "", body)))
    # A leading "-" is an argument, a space a sentence (a message's text).
    return {n for n in names if not n.startswith("-") and " " not in n}


def cmake_names(text):
    names = set()
    for pattern in CMAKE_PATTERNS:
        names.update(re.findall(pattern, text))
    return names


def shell_commands(text):
    """Words at a command's place: line starts, after | ; && || $( ` and the
    prefixes above. Coarse on purpose: a word that is no program here is
    passed over (on_path says)."""
    text = re.sub(r"\\\n", " ", text)
    names = set()
    for line in text.splitlines():
        line = re.sub(r"(^|\s)#.*$", "", line)
        # Heredoc bodies and quoted text come through too; on_path filters.
        for part in re.split(r"\|\||&&|[|;`]|\$\(|\bthen\b|\bdo\b", line):
            words = part.split()
            while words and (re.match(r"^\w+=", words[0]) or words[0] in PREFIXES or words[0].startswith("-")
                             or re.match(r"^[\d,]+$", words[0])):
                words.pop(0)
            if words and SHELL_WORD.match(words[0]):
                names.add(words[0])
    return names


def shell_package_lists(root):
    """What the CI's own need_packages lines and release.sh's lists install."""
    packages = set()
    for path in glob.glob(os.path.join(root, ".ci", "**", "*.sh"), recursive=True) + [os.path.join(root, ".ci", "run")]:
        text = re.sub(r"\\\n", " ", read(path))
        for args in re.findall(r"^\s*need_packages\s+([^\n\"$]+)", text, re.M):
            packages.update(args.split())
    for rel in ("scripts/release.sh", "scripts/debian-chroot.sh"):
        text = read(os.path.join(root, rel))
        for body in re.findall(r"^\w*(?:packages|_dev)=\(([^)]*)\)", text, re.M | re.S):
            packages.update(w for w in body.split() if re.match(r"^[a-z0-9][\w.+-]*$", w))
    return packages


def listed_packages(root):
    packages = set()
    for path in glob.glob(os.path.join(root, ".ci", "packages", "*.txt")):
        for line in read(path).splitlines():
            packages.update(line.split("#")[0].split())
    return packages


def closure(packages):
    """The packages with everything they depend on (apt's view)."""
    if not packages:
        return set()
    out = subprocess.run(["apt-cache", "depends", "--recurse", "-i", "--no-recommends", "--no-suggests",
                          "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *sorted(packages)],
                         capture_output=True, text=True).stdout
    return {line.strip().strip("<>").split(":")[0] for line in out.splitlines()
            if line and not line.startswith(" ")} | set(packages)


def base_system():
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Essential} ${Priority}\n"],
                         capture_output=True, text=True).stdout
    return {f[0] for f in (line.split() for line in out.splitlines())
            if len(f) >= 2 and ("yes" in f[1:] or "required" in f[1:])}


def candidates(path):
    """The names dpkg may know a program by: as found, its target (for
    alternatives), each with and without /usr (merged /usr)."""
    out = []
    for c in (path, os.path.realpath(path)):
        for p in (c, c[4:] if c.startswith("/usr/") else "/usr" + c):
            if p not in out:
                out.append(p)
    return out


def packages_of(paths):
    """{path: package} for the programs' files, in one call of dpkg -S."""
    every = sorted({c for p in paths for c in candidates(p)})
    out = subprocess.run(["dpkg", "-S", *every], capture_output=True, text=True).stdout if every else ""
    owner = {}
    for line in out.splitlines():
        if ": " in line:
            package, file = line.split(": ", 1)
            owner[file] = package.split(",")[0].split(":")[0].strip()
    return {p: next((owner[c] for c in candidates(p) if c in owner), None) for p in paths}


DEBIAN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def on_path(name):
    """Where a fresh machine finds it: its own PATH, not /usr/local's."""
    return name if name.startswith("/") and os.access(name, os.X_OK) else shutil.which(name, path=DEBIAN_PATH)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    # What the test suite runs must come with .ci/packages/; the benchmarks,
    # the packaging modules and the shell scripts run in steps, which may
    # install more.
    named, stepped = {}, {}
    sources = [("tests/**/*.py", python_names, named), ("bench/**/*.py", python_names, stepped),
               ("tests/**/CMakeLists.txt", cmake_names, named), ("CMakeLists.txt", cmake_names, named),
               ("cmake/*.cmake", cmake_names, stepped), (".ci/**/*.sh", shell_commands, stepped),
               (".ci/run", shell_commands, stepped)] + \
        [(f"scripts/{s}", shell_commands, stepped) for s in ("release.sh", "debian-chroot.sh", "cross-test.sh")]
    for pattern, names, into in sources:
        for path in glob.glob(os.path.join(root, pattern), recursive=True):
            for n in names(read(path)):
                into.setdefault(n, set()).add(os.path.relpath(path, root))

    base = base_system()
    suite = closure(listed_packages(root)) | base
    steps = suite | closure(shell_package_lists(root))
    failures = []
    found = {}
    for name in list(named) + [n for n in stepped if n not in named]:
        path = on_path(name)
        if path is not None and os.path.isfile(path):
            found[name] = path
    owner = packages_of(sorted(set(found.values())))
    for name, files in sorted(named.items()):
        where = ", ".join(sorted(files))
        if name not in found:
            failures.append(f"{name} ({where}): not on this machine; which file of .ci/packages/ installs it?")
        elif owner[found[name]] is None:
            failures.append(f"{name} ({where}): {found[name]} comes from no Debian package")
        elif owner[found[name]] not in suite:
            failures.append(f"{name} ({where}): {found[name]} comes from {owner[found[name]]}, which no file of "
                            ".ci/packages/ lists (nor a package they depend on)")
    for name, files in sorted(stepped.items()):
        # Not here: a builtin, a function, a word of text, or what its step
        # installs first; not Debian's: a program this build made.
        if name in named or name not in found or owner[found[name]] is None:
            continue
        if owner[found[name]] not in steps:
            failures.append(f"{name} ({', '.join(sorted(files))}): {found[name]} comes from {owner[found[name]]}, "
                            "which neither .ci/packages/ nor a need_packages line installs")
    checked = len([n for n in found if owner[found[n]] is not None])
    for f in failures:
        print(f"check_test_programs: {f}", file=sys.stderr)
    print(f"check_test_programs: {checked} programs, {len(failures)} not from CI's packages")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
