#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/format_check.sh on a small repository of its own: it names a file
whose changed lines the formatter would move, lets alone old lines and the
generated header, and passes once the lines are formatted.

Needs clang-format and git-clang-format (Debian's clang-format); without
them it exits 77 (ctest: skipped), unless OSTRELBLE_TESTS_REQUIRE_ALL=1.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

FORMATTED = "int add(int a, int b)\n{\n    return a + b;\n}\n"
# Laid out against .clang-format: the braces, the spaces, the indent.
UNFORMATTED = "int  twice( int a ) {\n  return a*2;\n}\n"


def git(repo, *args):
    subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True, text=True)


class FormatCheck(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix="format_check.")
        self.addCleanup(shutil.rmtree, self.repo)
        os.makedirs(os.path.join(self.repo, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "format_check.sh"), os.path.join(self.repo, "scripts"))
        shutil.copy(os.path.join(ROOT, ".clang-format"), self.repo)
        git(self.repo, "init", "-q", "-b", "main")
        git(self.repo, "config", "user.email", "test@example.invalid")
        git(self.repo, "config", "user.name", "test")
        # An old unformatted line: not this change's, so not its fault.
        self.write("cli/old.cpp", UNFORMATTED)
        self.write("cli/a.cpp", FORMATTED)
        self.commit("base")
        git(self.repo, "checkout", "-q", "-b", "topic")

    def write(self, path, text):
        full = os.path.join(self.repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def commit(self, message):
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", message)

    def check(self, *args):
        return subprocess.run(["bash", "scripts/format_check.sh", *args], cwd=self.repo, capture_output=True,
                              text=True)

    def test_changed_lines_are_checked_and_their_file_named(self):
        self.write("cli/a.cpp", FORMATTED + "\n" + UNFORMATTED)
        self.write("tests/common/reference_vectors.h", UNFORMATTED)  # generated: not checked
        self.commit("unformatted")
        got = self.check()
        self.assertEqual(got.returncode, 1, got.stdout + got.stderr)
        self.assertIn("  cli/a.cpp\n", got.stderr)
        self.assertNotIn("old.cpp", got.stderr)
        self.assertNotIn("reference_vectors", got.stdout + got.stderr)

        # Uncommitted fixes count: the check passes on what is in the tree.
        self.write("cli/a.cpp", FORMATTED + "\nint twice(int a)\n{\n    return a * 2;\n}\n")
        got = self.check()
        self.assertEqual(got.returncode, 0, got.stdout + got.stderr)

    def test_on_main_the_last_commit_is_checked(self):
        git(self.repo, "checkout", "-q", "main")
        self.write("cli/b.cpp", UNFORMATTED)
        self.commit("unformatted on main")
        got = self.check()
        self.assertEqual(got.returncode, 1, got.stdout + got.stderr)
        self.assertIn("  cli/b.cpp\n", got.stderr)
        self.assertNotIn("old.cpp", got.stderr)

    def test_all_names_every_unformatted_file_and_reformat_mends_them(self):
        got = self.check("--all")
        self.assertEqual(got.returncode, 1, got.stdout + got.stderr)
        self.assertEqual(got.stderr.splitlines()[1:], ["  cli/old.cpp"])
        self.assertEqual(self.check("--reformat").returncode, 0)
        got = self.check("--all")
        self.assertEqual(got.returncode, 0, got.stdout + got.stderr)


if __name__ == "__main__":
    if not (shutil.which("clang-format") and shutil.which("git-clang-format") and shutil.which("git")):
        print("clang-format, git-clang-format or git missing (Debian packages clang-format, git)")
        sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else 77)
    unittest.main(argv=[sys.argv[0], "-v"])
