#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every relative link of the README, the manual in docs/ and the other
READMEs leads somewhere: the file exists and an #anchor names a heading of
the page it points to (GitHub's slug: lower case, punctuation dropped but
- and _, spaces to -, -1, -2 ... for a repeat).

  scripts/doc_links.py [FILE.md ...]   default: README.md, docs/*.md, cli/README.md,
                                       python/README.md, CHANGELOG.md
Exit status 1 with one line per broken link.
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT = ["README.md", "docs/*.md", "cli/README.md", "python/README.md", "CHANGELOG.md"]
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML_ID = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")


def slug(text):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)   # a link's text only
    text = re.sub(r"<[^>]+>", "", text).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def prose(text, code_spans=False):
    """The lines outside fenced code, with their numbers; inline code blanked
    out unless code_spans (a heading's slug keeps its text)."""
    fence = None
    for n, line in enumerate(text.splitlines(), start=1):
        m = re.match(r"^\s*(```+|~~~+)", line)
        if m:
            if fence is None:
                fence = m.group(1)[:3]
            elif m.group(1).startswith(fence):
                fence = None
            continue
        if fence is None:
            yield n, line if code_spans else re.sub(r"(`+)(.+?)\1", lambda c: " " * len(c.group(0)), line)


def anchors(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found, seen = set(), {}
        for _, line in prose(text):
            found.update(HTML_ID.findall(line))
        for _, line in prose(text, code_spans=True):
            m = HEADING.match(line)
            if m:
                s = slug(m.group(2))
                k = seen.get(s, 0)
                seen[s] = k + 1
                found.add(s if k == 0 else f"{s}-{k}")
        cache[path] = found
    return cache[path]


def check(path):
    problems = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rel = os.path.relpath(path, ROOT)
    for n, line in prose(text):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue                                # http:, mailto: ...
            file, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(dest):
                problems.append(f"{rel}:{n}: {target}: no file {os.path.relpath(dest, ROOT)}")
            elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                problems.append(f"{rel}:{n}: {target}: no heading #{anchor} in {os.path.relpath(dest, ROOT)}")
    return problems


def main(argv):
    files = argv or sorted(f for pattern in DEFAULT for f in glob.glob(os.path.join(ROOT, pattern)))
    problems = [p for f in files for p in check(os.path.abspath(f))]
    for p in problems:
        print("doc_links: " + p)
    if not problems:
        print(f"doc_links: every relative link of {len(files)} pages leads somewhere")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
