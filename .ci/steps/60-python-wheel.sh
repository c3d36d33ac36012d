#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as a user gets it: an sdist and a wheel built from it
# alone, a wheel straight from the tree, each installed into a fresh virtual
# environment and imported there, and the README's install command.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages python3 python3-dev python3-venv python3-setuptools python3-wheel python3-build python3-pip python3-cryptography g++

work=build/ci-python
rm -rf "$work"
mkdir -p "$work"
# setuptools builds in the tree; leave it as the clone was.
trap 'rm -rf python/build python/ostrelble.egg-info' EXIT

/usr/bin/python3 -m build --no-isolation --outdir "$work/dist" python >"$work/build-sdist.log"
/usr/bin/python3 -m build --no-isolation --wheel --outdir "$work/dist-tree" python >"$work/build-wheel.log"
# The sdist carries the library, the field table, the encoder and the key grammar, every tracked file of
# theirs in any subfolder (the wheel in dist/ is built from the sdist
# alone), and nothing of the tool's.
tar tzf "$work"/dist/ostrelble-*.tar.gz | sed -n 's|^[^/]*/csrc/\(.*[^/]\)$|\1|p' | sort >"$work/sdist.list"
git ls-files 'src/*.cpp' 'src/*.h' 'include/*.h' 'fields/*.cpp' 'fields/*.h' 'encode/*.cpp' 'encode/*.h' 'keys/*.cpp' 'keys/*.h' | sort >"$work/shared.list"
diff -u "$work/shared.list" "$work/sdist.list"
! grep -q '^cli/' "$work/sdist.list"
# One wheel for every CPython from 3.10 on: the stable ABI's tag and file name.
for wheel in "$work"/dist/*.whl "$work"/dist-tree/*.whl; do
    [[ "$(basename "$wheel")" == ostrelble-*-cp310-abi3-*.whl ]] || { echo "ci: $wheel is not tagged cp310-abi3" >&2; exit 1; }
    /usr/bin/python3 -c 'import sys, zipfile; sys.exit("ostrelble/_ostrelble.abi3.so" not in zipfile.ZipFile(sys.argv[1]).namelist())' "$wheel" ||
        { echo "ci: $wheel lacks ostrelble/_ostrelble.abi3.so" >&2; exit 1; }
done

# Run from an empty directory, so only the installed package can be imported.
check='
import ostrelble
r = ostrelble.decode(bytes.fromhex("e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946"),
                     "3f7a1c9e5b2d8046f1e3a5c7092b4d6e")
assert isinstance(r, ostrelble.SolarCharger) and r.battery_voltage_v == 13.24 and r.load_current_a is None, r
assert r.to_dict()["state_name"] == "bulk"
assert ostrelble.decode(ostrelble.encode(r, "3f7a1c9e5b2d8046f1e3a5c7092b4d6e"), "3f7a1c9e5b2d8046f1e3a5c7092b4d6e") == r
import importlib.resources as res
assert res.files("ostrelble").joinpath("py.typed").is_file()
import importlib.metadata, re
header = open("'"$PWD"'/include/ostrelble.h").read()
want = re.search(r"^#define OSTRELBLE_VERSION_STRING \"([^\"]+)\"", header, re.M).group(1)
assert importlib.metadata.version("ostrelble") == ostrelble.__version__ == want, (ostrelble.__version__, want)
print("ostrelble", ostrelble.__version__, "from", ostrelble.__file__, "cipher", ostrelble.cipher)
'
mkdir -p "$work/empty"
for wheel in "$work"/dist/*.whl "$work"/dist-tree/*.whl; do
    env="$work/venv-$(basename "$(dirname "$wheel")")"
    /usr/bin/python3 -m venv "$env"
    "$env/bin/pip" install -q --no-index "$wheel"
    (cd "$work/empty" && "../../../$env/bin/python" -c "$check")
done

# The README's install commands as written there (the packages are in
# place already), with a home of their own; the last one prints the example
# advertisement's reading.
readme=$(readme_block python-install sh README.md | grep -v '^sudo apt-get ')
[[ -n "$readme" ]] || { echo "ci: README's Python install commands missing" >&2; exit 1; }
mkdir -p "$work/home"
out=$(HOME="$PWD/$work/home" PATH="/usr/bin:$PATH" bash -euo pipefail -c "$readme")
echo "ci: -> ${out##*$'\n'}"
[[ "${out##*$'\n'}" == SolarCharger\(*battery_voltage_v=13.24,*load_current_a=None\) ]]
ln -sfn "$PWD/$work/home/ostrelble-venv" "$work/venv-readme"
(cd "$work/empty" && ../venv-readme/bin/python -c "$check")

# The benchmark, as a smoke run: both decoders agree, every row is measured.
"$work/venv-readme/bin/python" python/bench/bench_decode.py --calls 2000 --repeat 1 | tee "$work/bench.md"
for row in '| pure Python on cryptography, battery monitor |' '| `Reading.to_dict`, ac charger |'; do
    grep -qF "$row" "$work/bench.md" || { echo "python bench table lacks '$row'"; exit 1; }
done
