# SPDX-License-Identifier: MIT
"""Builds the extension from the library's C sources and the field table. In
the repository they sit beside this directory (../src, ../include, ../fields);
an sdist carries copies of them in csrc/, taken by the same rule."""
from __future__ import annotations

import os
import shutil
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

try:
    from setuptools.modified import newer_group
except ImportError:  # setuptools before 69
    from distutils.dep_util import newer_group

HERE = Path(__file__).resolve().parent
# What the extension takes from the repository, by rule, never file by file:
# the library (src/, include/), the field table (fields/), by whose names,
# units and decimals the package names and rounds, the encoder (encode/), for
# ostrelble.encode(), and the key grammar (keys/), by which it reads keys and
# key files: no second one of any.
SHARED = {"src": ("*.cpp", "*.h"), "include": ("*.h",), "fields": ("*.cpp", "*.h"), "encode": ("*.cpp", "*.h"),
          "keys": ("*.cpp", "*.h")}


def source_root() -> Path:
    for root in (HERE / "csrc", HERE.parent):
        if (root / "include" / "ostrelble.h").is_file():
            return root
    raise SystemExit("ostrelble: library sources not found in ./csrc or ..")


def shared_files(root: Path) -> list[Path]:
    return sorted(path for folder, patterns in SHARED.items() for pattern in patterns
                  for path in (root / folder).glob(pattern))


def rel(path: Path) -> str:
    return os.path.relpath(path, HERE)


ROOT = source_root()
SHARED_FILES = shared_files(ROOT)
# The library proper, built with the CMake build's flags; the binding, the
# field table, the encoder and the key grammar use the C++ standard library
# and so keep exceptions.
LIBRARY = [p for p in SHARED_FILES if p.parent == ROOT / "src" and p.suffix == ".cpp"]
BINDING = [HERE / "src" / "ostrelble_module.cpp"] + [p for p in SHARED_FILES if p.suffix == ".cpp"
                                                     and p.parent in (ROOT / "fields", ROOT / "encode", ROOT / "keys")]
HEADERS = [p for p in SHARED_FILES if p.suffix == ".h"]

# Results fixed to the bit: no FMA contraction anywhere. Only PyInit is
# exported; the library's symbols stay inside the extension.
COMMON_FLAGS = ["-std=c++17", "-ffp-contract=off", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
                "-Wall", "-Wextra"]
LIBRARY_FLAGS = ["-fno-exceptions", "-fno-rtti"]


class Build(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if self.compiler.compiler_type != "unix":
            super().build_extension(ext)
            return
        target = self.get_ext_fullpath(ext.name)
        if not self.force and not newer_group([rel(p) for p in LIBRARY] + ext.sources + ext.depends, target):
            return
        # The library's sources with their own flags, then the rest. Absolute
        # paths put every object under build_temp (a "../" would lead out).
        out = os.path.join(self.build_temp, "objects")
        objects = self.compiler.compile([str(p) for p in LIBRARY], output_dir=out, include_dirs=ext.include_dirs,
                                        extra_postargs=COMMON_FLAGS + LIBRARY_FLAGS, depends=ext.depends)
        objects += self.compiler.compile([str((HERE / p).resolve()) for p in ext.sources], output_dir=out,
                                         include_dirs=ext.include_dirs, extra_postargs=COMMON_FLAGS,
                                         depends=ext.depends)
        sources, ext.sources, ext.extra_objects = ext.sources, [], objects
        self.force = True  # the check above has decided
        try:
            super().build_extension(ext)  # links
        finally:
            ext.sources, self.force = sources, False


class SourceDistribution(sdist):
    # Copies the shared sources into the release tree, so the sdist builds alone.
    def make_release_tree(self, base_dir: str, files: list[str]) -> None:
        # The extension's sources outside this directory go to csrc/ instead.
        super().make_release_tree(base_dir, [f for f in files if not f.startswith("..")])
        for path in SHARED_FILES:
            target = Path(base_dir) / "csrc" / path.relative_to(ROOT)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, target)


setup(
    ext_modules=[
        Extension(
            "ostrelble._ostrelble",
            sources=[rel(p) for p in BINDING],
            depends=[rel(p) for p in HEADERS],
            include_dirs=[rel(ROOT / "include"), rel(ROOT / "fields"), rel(ROOT / "encode"), rel(ROOT / "keys")],
            language="c++",
            # The stable ABI of 3.10 (Py_LIMITED_API is set in the source):
            # one wheel, tagged cp310-abi3, for every CPython from 3.10 on.
            py_limited_api=True,
        )
    ],
    cmdclass={"build_ext": Build, "sdist": SourceDistribution},
    options={"bdist_wheel": {"py_limited_api": "cp310"}},
)
