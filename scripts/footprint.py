#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Library footprint on microcontroller targets: flash, RAM and stack.

  scripts/footprint.py            build, print the table, check the budget
  scripts/footprint.py --update   also rewrite the docs/library.md table and the budget
  scripts/footprint.py --check-readme
                                  no build: docs/library.md's table and its stack
                                  promise agree with the budget

For each bare-metal target the library alone is built at -Os with sections
per function (toolchain files in cmake/toolchains/), once per AES engine
variant: "compact", what -Os chooses by itself (OSTRELBLE_AES_COMPACT left
at AUTO), and "word" (forced with OSTRELBLE_AES_COMPACT=OFF). Per object
file and in total: flash = allocated read-only sections (text, rodata, Arm
unwind index), RAM = allocated writable ones (data, bss). Stack: the deepest path from
ostrelble_decode through the built-in cipher (the direct call to
ostrelble_aes_ctr_default; the host cipher's indirect call is not followed),
from gcc's -fstack-usage and -fcallgraph-info. C library and compiler
runtime functions (memcpy, memset, soft-float helpers) are not in it.

The check fails when a total or the stack figure is more than 10 % over
cmake/footprint-budget.txt, or over one of its "ceiling" lines at all.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUDGET = os.path.join(ROOT, "cmake", "footprint-budget.txt")
PAGE = os.path.join(ROOT, "docs", "library.md")
TABLE_BEGIN = "<!-- footprint-table -->"
TABLE_END = "<!-- /footprint-table -->"
TOLERANCE = 1.10
# The promise under "Using the library"; it states the largest stack figure.
STACK_PROMISE = re.compile(r"caller's\s+stack\s+\(at\s+most\s+(\d+)\s+bytes")

# variant name, OSTRELBLE_AES_COMPACT, the engine object that must be empty
VARIANTS = [
    ("compact", "AUTO", "oble_aes_word"),
    ("word", "OFF", "oble_aes_compact"),
]

# name, toolchain file, readelf, description for the table
TARGETS = [
    ("cortex-m0plus", "arm-none-eabi-readelf", "Cortex-M0+"),
    ("cortex-m4f", "arm-none-eabi-readelf", "Cortex-M4F"),
    ("rv32imc", "riscv64-unknown-elf-readelf", "RV32IMC"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, universal_newlines=True, **kw).stdout


def build(target, variant, compact, build_root, source):
    work = os.path.join(build_root, target + "-" + variant)
    run(["cmake", "-S", source, "-B", work, "-G", "Ninja",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "toolchains", target + ".cmake"),
         "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DOSTRELBLE_AES_COMPACT=" + compact,
         "-DOSTRELBLE_BUILD_TESTS=OFF", "-DOSTRELBLE_BUILD_PROGRAMS=OFF",
         "-DOSTRELBLE_BUILD_EXAMPLES=OFF", "-DOSTRELBLE_BUILD_TOOLS=OFF",
         "-DOSTRELBLE_BUILD_ADAPTERS=OFF", "-DOSTRELBLE_INSTALL=OFF"])
    run(["cmake", "--build", work, "--clean-first", "--target", "ostrelble"])
    objects = sorted(glob.glob(os.path.join(work, "src", "CMakeFiles", "ostrelble.dir", "**", "*.obj"),
                              recursive=True))
    if not objects:
        sys.exit("footprint: no object files for " + target)
    return objects


SECTION = re.compile(r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*)\s")


def sizes(readelf, obj):
    """(flash, data, bss) of one object file from its section headers."""
    flash = data = bss = 0
    for line in run([readelf, "-S", "-W", obj]).splitlines():
        m = SECTION.match(line)
        if not m:
            continue
        _name, kind, size, flags = m.groups()
        if "A" not in flags:
            continue
        if "W" not in flags:
            flash += int(size, 16)
        elif kind == "NOBITS":
            bss += int(size, 16)
        else:
            data += int(size, 16)
    return flash, data, bss


NODE = re.compile(r'^node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"\\n(\d+) bytes \(([^)]+)\)")


CLONE = re.compile(r"\.(constprop|isra|part|cold)(\.\d+)?")


def clone_name(title):
    """The function a compiler's clone (f.constprop.0, f.isra.0) was made
    of, from the clone's mangled name; GCC's label names only the kind."""
    mangled = CLONE.sub("", title.rsplit(":", 1)[-1])
    rest = mangled[3:] if mangled.startswith("_ZN") else mangled[2:] if mangled.startswith("_Z") else ""
    last = None
    while rest[:1].isdigit():  # <length><identifier>, as many as the nesting has
        n = re.match(r"\d+", rest).group(0)
        last = rest[len(n):len(n) + int(n)]
        rest = rest[len(n) + int(n):]
        if not mangled.startswith("_ZN"):
            break
    return last or mangled


def call_graph(objects):
    """Frame size and qualifier per defined function, and the call edges."""
    frames, edges, names = {}, {}, {}
    for obj in objects:
        ci = os.path.splitext(obj)[0] + ".ci"
        with open(ci, encoding="utf-8") as f:
            for line in f:
                m = NODE.match(line)
                if m:
                    frame = FRAME.search(m.group(2))
                    name = re.search(r"([\w:{}~]+)\(", m.group(2).split("\\n")[0])
                    if name:
                        label = name.group(1).replace("{anonymous}::", "")
                        if CLONE.search(m.group(1)) and "::" not in label and CLONE.fullmatch("." + label):
                            label = clone_name(m.group(1))
                        names.setdefault(m.group(1), label)
                    if frame:
                        frames[m.group(1)] = (int(frame.group(1)), frame.group(2))
                    continue
                m = EDGE.match(line)
                if m:
                    edges.setdefault(m.group(1), set()).add(m.group(2))
    # Weak definitions carry their file in the title, calls to them do not.
    for title in list(frames):
        bare = title.rsplit(":", 1)[-1]
        if bare != title and bare not in frames:
            frames[bare] = frames[title]
            edges[bare] = edges.get(title, set())
            names[bare] = names.get(title, bare)
    return frames, edges, names


def deepest(frames, edges, fn, seen=()):
    """(bytes, path) of the deepest call chain from fn; functions outside
    the library count 0 and end the chain."""
    if fn in seen:
        sys.exit("footprint: recursion through " + fn + ": no bounded stack")
    if fn not in frames:
        return 0, []
    size, kind = frames[fn]
    if kind != "static":
        sys.exit("footprint: %s has a %s frame" % (fn, kind))
    best = (0, [])
    for callee in sorted(edges.get(fn, ())):
        if callee == "__indirect_call":
            continue  # the host cipher, not the built-in one
        below = deepest(frames, edges, callee, seen + (fn,))
        if below[0] > best[0]:
            best = below
    return size + best[0], [fn] + best[1]


def measure(build_root, source):
    results = {}
    for target, readelf, label in TARGETS:
        for variant, compact, empty in VARIANTS:
            objects = build(target, variant, compact, build_root, source)
            per_object = {}
            for obj in objects:
                per_object[os.path.basename(obj).replace(".cpp.obj", "")] = sizes(readelf, obj)
            if per_object.get(empty, (0, 0, 0)) != (0, 0, 0):
                sys.exit("footprint: %s %s build compiled %s, the other engine" % (target, variant, empty))
            frames, edges, names = call_graph(objects)
            stack, path = deepest(frames, edges, "ostrelble_decode")
            results[(target, variant)] = {
                "label": "%s %s" % (label, variant),
                "objects": per_object,
                "flash": sum(f for f, _, _ in per_object.values()),
                "data": sum(d for _, d, _ in per_object.values()),
                "bss": sum(b for _, _, b in per_object.values()),
                "stack": stack,
                "path": [names.get(p, p) for p in path],
            }
            results[(target, variant)]["ram"] = results[(target, variant)]["data"] + results[(target, variant)]["bss"]
    return results


def columns():
    return [(t, v) for t, _, _ in TARGETS for v, _, _ in VARIANTS]


def table(results):
    cols = columns()
    # An engine object is listed where it has code; the other variant's is empty.
    names = sorted({o for r in results.values() for o, size in r["objects"].items() if size != (0, 0, 0)})
    head = "| Bytes, flash / RAM | " + " | ".join(results[c]["label"] for c in cols) + " |"
    rows = [head, "|---" + "|---:" * len(cols) + "|"]
    for name in names:
        cells = []
        for c in cols:
            f, d, b = results[c]["objects"].get(name, (0, 0, 0))
            cells.append("%d / %d" % (f, d + b) if (f, d, b) != (0, 0, 0) else "")
        rows.append("| `%s` | %s |" % (name, " | ".join(cells)))
    rows.append("| **library** | " +
                " | ".join("**%d / %d**" % (results[c]["flash"], results[c]["ram"]) for c in cols) + " |")
    rows.append("| stack of one `ostrelble_decode` | " +
                " | ".join("%d" % results[c]["stack"] for c in cols) + " |")
    chains = {}
    for c in cols:
        chains.setdefault(" -> ".join(results[c]["path"]), []).append(results[c]["label"])
    if len(chains) == 1:
        chain = "`%s`" % next(iter(chains))
    else:
        chain = "; ".join("%s: `%s`" % (", ".join(labels), c) for c, labels in chains.items())
    lines = rows + ["", "Deepest call chain: " + chain + "."]
    return "\n".join(lines) + "\n"


FIGURES = ("flash", "ram", "stack")


def read_budget():
    """({(target, variant, figure): bytes}, {(target, variant, figure): ceiling})."""
    budget, ceilings = {}, {}
    if not os.path.exists(BUDGET):
        return budget, ceilings
    with open(BUDGET, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 4:
                budget[(line[0], line[1], line[2])] = int(line[3])
            elif len(line) == 5 and line[0] == "ceiling":
                ceilings[(line[1], line[2], line[3])] = int(line[4])
    return budget, ceilings


def write_budget(results, ceilings):
    with open(BUDGET, "w", encoding="utf-8") as f:
        f.write("# Library footprint budget in bytes: target, AES engine variant, figure,\n"
                "# budget. CI fails when a figure is more than 10 % over. Rewritten by\n"
                "# scripts/footprint.py --update, which keeps the ceilings below as they are.\n")
        for c in columns():
            for figure in FIGURES:
                f.write("%-14s %-8s %-6s %d\n" % (c[0], c[1], figure, results[c][figure]))
        f.write("\n# Ceilings that no figure may pass at all (data and bss count apart):\n"
                "# the size-optimised build on Cortex-M4F.\n")
        for (t, v, figure), limit in sorted(ceilings.items()):
            f.write("ceiling %-14s %-8s %-6s %d\n" % (t, v, figure, limit))


def stack_promise(readme):
    m = STACK_PROMISE.search(readme)
    if not m:
        sys.exit("footprint: docs/library.md no longer says \"caller's stack (at most N bytes\"")
    return m


def write_readme(text, stack):
    with open(PAGE, encoding="utf-8") as f:
        readme = f.read()
    begin, end = readme.find(TABLE_BEGIN), readme.find(TABLE_END)
    if begin < 0 or end < begin:
        sys.exit("footprint: docs/library.md has no %s ... %s block" % (TABLE_BEGIN, TABLE_END))
    readme = readme[: begin + len(TABLE_BEGIN)] + "\n" + text + readme[end:]
    m = stack_promise(readme)
    readme = readme[: m.start(1)] + str(stack) + readme[m.end(1):]
    with open(PAGE, "w", encoding="utf-8") as f:
        f.write(readme)


def check_readme(budget):
    """docs/library.md's table row and its promise state the budget's stack figures."""
    with open(PAGE, encoding="utf-8") as f:
        readme = f.read()
    stacks = [budget.get(c + ("stack",)) for c in columns()]
    if None in stacks:
        sys.exit("footprint: %s lacks a stack figure" % os.path.relpath(BUDGET, ROOT))
    ok = True
    row = "| stack of one `ostrelble_decode` | " + " | ".join(str(v) for v in stacks) + " |"
    if row not in readme:
        print("footprint: docs/library.md's table has no row %r" % row)
        ok = False
    promised = int(stack_promise(readme).group(1))
    if promised != max(stacks):
        print("footprint: docs/library.md promises a stack of at most %d bytes; the largest measured is %d"
              % (promised, max(stacks)))
        ok = False
    return ok


def check(results, budget, ceilings):
    failed = False
    for c in columns():
        for figure in FIGURES:
            value, limit = results[c][figure], budget.get(c + (figure,))
            if limit is None:
                print("footprint: no budget for %s %s %s" % (c + (figure,)))
                failed = True
            elif value > limit * TOLERANCE:
                print("footprint: %s %s %s is %d bytes, over 110 %% of its budget %d" % (c + (figure, value, limit)))
                failed = True
    for (t, v, figure), limit in sorted(ceilings.items()):
        if (t, v) not in results or figure not in results[(t, v)]:
            print("footprint: ceiling for %s %s %s, which is not measured" % (t, v, figure))
            failed = True
        elif results[(t, v)][figure] > limit:
            print("footprint: %s %s %s is %d bytes, over its ceiling %d" % (t, v, figure, results[(t, v)][figure], limit))
            failed = True
    return not failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--update", action="store_true",
                        help="rewrite the docs/library.md table and the budget file with these figures")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "footprint"),
                        help="build directory root (default build/footprint)")
    parser.add_argument("--source", default=ROOT, help="source tree to measure (default: this one)")
    parser.add_argument("--check-readme", action="store_true",
                        help="only check docs/library.md's figures against the budget file, build nothing")
    args = parser.parse_args()
    if args.check_readme:
        return 0 if check_readme(read_budget()[0]) else 1

    results = measure(os.path.abspath(args.build), os.path.abspath(args.source))
    text = table(results)
    print(text, end="")
    budget, ceilings = read_budget()
    if args.update:
        write_readme(text, max(r["stack"] for r in results.values()))
        write_budget(results, ceilings)
        print("footprint: docs/library.md table and %s rewritten" % os.path.relpath(BUDGET, ROOT))
        return 0 if check(results, read_budget()[0], ceilings) else 1
    return 0 if check(results, budget, ceilings) else 1


if __name__ == "__main__":
    sys.exit(main())
