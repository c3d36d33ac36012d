#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The version check itself: it passes on the tree as it is, and fails when
any one place states another version."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check_versions.py")
FILES = ["CMakeLists.txt", "include/ostrelble.h", "python/pyproject.toml", "python/ostrelble/__init__.py",
         "library.json", "library.properties", "idf_component.yml", "CHANGELOG.md"]

# (file, pattern of the version as that file states it)
EDITS = [
    ("include/ostrelble.h", r'(OSTRELBLE_VERSION_STRING\s+")[^"]+'),
    ("include/ostrelble.h", r"(OSTRELBLE_VERSION_MINOR\s+)\d+"),
    ("python/pyproject.toml", r'(?m)(^version\s*=\s*")[^"]+'),
    ("python/ostrelble/__init__.py", r'(__version__\s*=\s*")[^"]+'),
    ("library.json", r'("version":\s*")[^"]+'),
    ("library.properties", r"(?m)(^version=)\S+"),
    ("idf_component.yml", r'(?m)(^version:\s*"?)[0-9.]+'),
    ("CHANGELOG.md", r"(?m)(^## \[)[0-9.]+"),
    ("CMakeLists.txt", r"(project\(ostrelble\s*\n\s*VERSION\s+)[0-9.]+"),
]


def run(root):
    return subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)


class Versions(unittest.TestCase):
    def test_the_tree_agrees(self):
        got = run(ROOT)
        self.assertEqual(got.returncode, 0, got.stdout)

    def test_each_place_that_disagrees_is_named(self):
        for rel, pattern in EDITS:
            with self.subTest(rel=rel, pattern=pattern), tempfile.TemporaryDirectory() as tmp:
                for f in FILES:
                    os.makedirs(os.path.dirname(os.path.join(tmp, f)), exist_ok=True)
                    shutil.copy(os.path.join(ROOT, f), os.path.join(tmp, f))
                path = os.path.join(tmp, rel)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                changed, n = re.subn(pattern, lambda m: m.group(1) + "9.8.7" if "MINOR" not in pattern
                                     else m.group(1) + "98", text, count=1)
                self.assertEqual(n, 1, f"pattern not found in {rel}")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(changed)
                got = run(tmp)
                self.assertEqual(got.returncode, 1, got.stdout)
                if rel != "CMakeLists.txt":
                    self.assertIn(rel, got.stdout)


if __name__ == "__main__":
    unittest.main()
