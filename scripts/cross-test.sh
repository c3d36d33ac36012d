#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the whole test suite (GoogleTest suites, the self-check and
# everything else registered in ctest) for one Linux target and runs it under
# qemu-user.
#
#   scripts/cross-test.sh TARGET        TARGET: armhf aarch64 i686 s390x powerpc
#
# OSTRELBLE_CROSS_CMAKE_ARGS adds options to the project's configure, e.g.
# -DOSTRELBLE_AES_COMPACT=ON for the whole suite on the compact AES engine.
#
# Needs Debian's g++-TRIPLE, qemu-user-static, googletest (/usr/src/googletest),
# cmake, ninja-build and python3. Builds in build/cross-TARGET (or
# $OSTRELBLE_CROSS_BUILD/TARGET); GoogleTest is built there for the target once
# and kept, the project is configured and built afresh each run. The
# command-line tool is left out: it is a host program whose dependencies
# Debian ships for the host only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

target="${1:-}"
case "$target" in
    armhf)   triple=arm-linux-gnueabihf qemu=qemu-arm-static ;;
    aarch64) triple=aarch64-linux-gnu   qemu=qemu-aarch64-static ;;
    i686)    triple=i686-linux-gnu      qemu=qemu-i386-static ;;
    s390x)   triple=s390x-linux-gnu     qemu=qemu-s390x-static ;;
    powerpc) triple=powerpc-linux-gnu   qemu=qemu-ppc-static ;;
    *)
        echo "usage: $0 armhf|aarch64|i686|s390x|powerpc" >&2
        exit 2 ;;
esac

for tool in "$triple-g++" "$qemu" cmake ninja python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "cross-test: $tool not found (Debian: g++-$triple qemu-user-static cmake ninja-build python3)" >&2
        exit 1
    fi
done
if [[ ! -f /usr/src/googletest/CMakeLists.txt ]]; then
    echo "cross-test: /usr/src/googletest missing (Debian: googletest)" >&2
    exit 1
fi

toolchain="$root/cmake/toolchains/$target.cmake"
if [[ -n "${OSTRELBLE_CROSS_BUILD:-}" ]]; then
    work="$OSTRELBLE_CROSS_BUILD/$target"
else
    work="$root/build/cross-$target"
fi
gtest="$work/gtest"
jobs="$(nproc)"

# Optimised as the library ships; no debug information, which would only
# lengthen the build.
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release)

if [[ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    echo "cross-test: GoogleTest for $target"
    rm -rf "$work/gtest-build"
    cmake -S /usr/src/googletest -B "$work/gtest-build" "${common[@]}" -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$work/gtest-build" -j "$jobs" >/dev/null
    cmake --install "$work/gtest-build" >/dev/null
fi

echo "cross-test: ostrelble for $target"
rm -rf "$work/main"
read -r -a extra <<<"${OSTRELBLE_CROSS_CMAKE_ARGS:-}"
[[ ${#extra[@]} -gt 0 ]] && echo "cross-test: $target: with ${extra[*]}"
cmake -S "$root" -B "$work/main" "${common[@]}" -DOSTRELBLE_CROSS_PREFIX="$gtest" "${extra[@]}" \
    -DOSTRELBLE_BUILD_TESTS=ON -DOSTRELBLE_BUILD_PROGRAMS=ON -DOSTRELBLE_BUILD_EXAMPLES=ON \
    -DOSTRELBLE_BUILD_TOOLS=OFF -DOSTRELBLE_INSTALL=OFF >/dev/null
cmake --build "$work/main" -j "$jobs"

# What really ran: the self-check's ELF header names the CPU and byte order.
"$triple-readelf" -h "$work/main/programs/test_main" |
    sed -n 's/^ *\(Class\|Data\|Machine\): *//p' | paste -sd ' ' | sed "s/^/cross-test: $target: /"

# Left out, each with its reason, printed on every run so that none is
# forgotten once its cause is gone.
# None at present; add "case $target" entries as ctest -E patterns.
exclude=''
[[ -n "$exclude" ]] && echo "cross-test: $target: not run here: $exclude"
exclude_args=()
[[ -n "$exclude" ]] && exclude_args=(-E "$exclude")
ctest --test-dir "$work/main" -j "$jobs" --output-on-failure --no-tests=error --timeout 300 \
    "${exclude_args[@]}"

if [[ -n "$exclude" ]]; then
    if ctest --test-dir "$work/main" -R "$exclude" >/dev/null 2>&1; then
        echo "cross-test: $target: $exclude passes now: take it off the list in $0"
    else
        echo "cross-test: $target: $exclude still fails here (not counted)"
    fi
fi

# The self-check must have been among them, run through the emulator.
listed=$(ctest --test-dir "$work/main" -N -R '^selfcheck\.passes$')
grep -q 'Total Tests: 1' <<<"$listed"
