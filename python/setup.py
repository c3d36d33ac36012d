# SPDX-License-Identifier: MIT
"""Builds the extension from the library's C sources and the tool's field
table. In the repository they sit beside this directory (../src, ../include,
../cli); an sdist carries copies of them in csrc/."""
from __future__ import annotations

import os
import shutil
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# The tool's table of field names, units and decimals: the package rounds
# and names by it, so it never needs a second one.
TABLE = ["cli/record_fields.cpp", "cli/record_fields.h"]


def source_root() -> Path:
    for root in (HERE / "csrc", HERE.parent):
        if (root / "include" / "ostrelble.h").is_file():
            return root
    raise SystemExit("ostrelble: library sources not found in ./csrc or ..")


def shared_files(root: Path) -> list[Path]:
    files = sorted((root / "src").glob("*.cpp")) + sorted((root / "src").glob("*.h"))
    files += sorted((root / "include").glob("*.h"))
    return files + [root / t for t in TABLE]


def rel(path: Path) -> str:
    return os.path.relpath(path, HERE)


ROOT = source_root()
LIBRARY = sorted((ROOT / "src").glob("*.cpp")) + [ROOT / "cli" / "record_fields.cpp"]


class Build(build_ext):
    # The library's results are fixed to the bit: no FMA contraction. Only
    # PyInit is exported; the library's symbols stay inside the extension.
    def build_extensions(self) -> None:
        if self.compiler.compiler_type == "unix":
            for ext in self.extensions:
                ext.extra_compile_args += ["-std=c++17", "-ffp-contract=off", "-fvisibility=hidden",
                                           "-fvisibility-inlines-hidden", "-Wall", "-Wextra"]
        super().build_extensions()


class SourceDistribution(sdist):
    # Copies the shared sources into the release tree, so the sdist builds alone.
    def make_release_tree(self, base_dir: str, files: list[str]) -> None:
        # The extension's sources outside this directory go to csrc/ instead.
        super().make_release_tree(base_dir, [f for f in files if not f.startswith("..")])
        for path in shared_files(ROOT):
            target = Path(base_dir) / "csrc" / path.relative_to(ROOT)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, target)


setup(
    ext_modules=[
        Extension(
            "ostrelble._ostrelble",
            sources=[rel(HERE / "src" / "ostrelble_module.cpp")] + [rel(p) for p in LIBRARY],
            include_dirs=[rel(ROOT / "include"), rel(ROOT / "cli")],
            language="c++",
        )
    ],
    cmdclass={"build_ext": Build, "sdist": SourceDistribution},
)
