#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install, then consume, the way README.md's install and docs/library.md's
# "Consuming it" say: their commands and CMakeLists.txt texts are taken from
# those pages (readme_block finds each marker's page) and run as written, in a
# fresh copy of the sources, with only /opt/ostrelble swapped for a prefix
# under build/. Then what the README promises beyond them: an installed tree
# that still works after a move, a shared build with a multiarch libdir, a
# consuming machine without the adapters' cipher libraries, and components.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build make gcc g++ pkg-config binutils libssl-dev libmbedtls-dev \
    libcli11-dev nlohmann-json3-dev

root=$PWD
work=$root/build/ci-consumer
rm -rf "$work"
mkdir -p "$work"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

fail() {
    echo "ci: FAIL: $*" >&2
    exit 1
}

# as_written MARKER LANG PREFIX: README's block, with its prefix swapped.
as_written() {
    readme_block "$1" "$2" | sed "s|/opt/ostrelble|$3|g"
}

# run_readme DIR MARKER PREFIX [EXPECT]: README's shell block run in DIR; its
# output must have the line EXPECT (default: the consumer program's decode).
run_readme() {
    local dir=$1 expect=${4-consumer: solar charger, bulk, 13.24 V} cmd out
    cmd=$(as_written "$2" sh "$3")
    echo "ci: ($2, in ${dir#"$work"/}) $cmd"
    out=$(cd "$dir" && bash -euo pipefail -c "$cmd" 2>&1) || { printf '%s\n' "$out" >&2; fail "$2"; }
    if [[ -n "$expect" ]] && ! grep -qxF "$expect" <<<"$out"; then
        printf '%s\n' "$out" >&2
        fail "$2: no line '$expect'"
    fi
}

# app_dir NAME [MARKER...]: a project directory with app.c (the consumer test
# program) and, from the README's cmake blocks of those markers, CMakeLists.txt.
app_dir() {
    local dir=$work/$1
    shift
    mkdir -p "$dir"
    cp "$root/tests/consumer/consumer.c" "$dir/app.c"
    local m
    for m in "$@"; do
        readme_block "$m" cmake >>"$dir/CMakeLists.txt"
    done
    printf '%s\n' "$dir"
}

# The installed CMake package and .pc must name no absolute path: every file
# lies relative to them, every dependency is an imported target found again
# on the consuming machine. (In the target files: their properties.)
check_relative() {
    local hits
    hits=$( (find "$1" -path '*/cmake/ostrelble/*Targets*.cmake' -exec grep -HnE '^ *(INTERFACE|IMPORTED)_' {} + &&
        find "$1" -name ostrelble.pc -exec grep -Hn . {} +) | grep -E '(^[^:]*:[0-9]+:.*[";= (]|=)/[A-Za-z]' || true)
    [[ -z "$hits" ]] || { printf '%s\n' "$hits" >&2; fail "absolute paths in the package under $1"; }
}

# check_exports LIB HEADER...: a shared library exports exactly the functions
# its headers declare, and each declaration carries OSTRELBLE_API (without it
# a Windows DLL exports nothing, and a hidden-visibility build neither).
check_exports() {
    local lib=$1 decls declared exported
    shift
    decls=$(grep -hE '^[^ #/*].*\bostrelble_[a-z0-9_]+\(' "$@")
    if grep -v '^OSTRELBLE_API ' <<<"$decls"; then
        fail "declared without OSTRELBLE_API (in $*)"
    fi
    declared=$(grep -oE '\bostrelble_[a-z0-9_]+\(' <<<"$decls" | tr -d '(' | sort -u)
    exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
    [[ "$declared" == "$exported" ]] ||
        fail "$(basename "$lib") exports other functions than its headers declare:
$(diff <(printf '%s\n' "$declared") <(printf '%s\n' "$exported") | grep '^[<>]')"
}

# A fresh copy of the sources: what git tracks, plus new files not ignored.
src=$work/src
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do if [[ -e "$f" ]]; then printf '%s\0' "$f"; fi; done |
    tar --null -T - -cf - | tar -xf - -C "$src"

# --- The README's install commands, then each way of consuming it. ---------
prefix=$work/opt-ostrelble
run_readme "$src" install-commands "$prefix" ""
test -f "$prefix/include/ostrelble.h" -a -f "$prefix/lib/libostrelble.a" -a -x "$prefix/bin/ostrelble" ||
    fail "install-commands: library, header or tool not installed"
check_relative "$prefix"

dir=$(app_dir pkg-config)
run_readme "$dir" consume-pkg-config "$prefix"
dir=$(app_dir find-package consume-find-package)
run_readme "$dir" consume-find-package "$prefix"
dir=$(app_dir components consume-find-package consume-components)
run_readme "$dir" consume-find-package "$prefix"
dir=$(app_dir subproject consume-subproject)
mkdir -p "$dir/third_party"
ln -s "$src" "$dir/third_party/ostrelble"
run_readme "$dir" consume-subproject "$prefix"

# A component whose cipher library is missing here: not found, and the message says why.
dir=$(app_dir components-missing consume-find-package consume-components)
if out=$(cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON 2>&1); then
    fail "COMPONENTS openssl found without OpenSSL"
fi
grep -q "component openssl needs OpenSSL's libcrypto" <<<"$(tr -s ' \n' ' ' <<<"$out")" || { printf '%s\n' "$out" >&2; fail "no reason given"; }

# --- Moved after install: the same README routes from the new place. --------
moved=$work/moved/ostrelble
mkdir -p "${moved%/*}"
mv "$prefix" "$moved"
dir=$(app_dir moved-pkg-config)
run_readme "$dir" consume-pkg-config "$moved"
dir=$(app_dir moved-find-package consume-find-package)
run_readme "$dir" consume-find-package "$moved"

# No cipher library on the consuming machine: the core package still works,
# the adapter targets are simply absent.
cmake -S tests/consumer -B "$work/no-adapters" -DCMAKE_PREFIX_PATH="$moved" -DEXPECT_ADAPTERS= \
    -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_MbedTLS=ON >/dev/null
cmake --build "$work/no-adapters" >/dev/null
"$work/no-adapters/consumer"
# Optional components: those that can be had, and the package is found.
cmake -S tests/consumer -B "$work/optional" -DCMAKE_PREFIX_PATH="$moved" "-DOSTRELBLE_OPTIONAL_COMPONENTS=openssl;mbedtls" \
    -DEXPECT_ADAPTERS=openssl -DCMAKE_DISABLE_FIND_PACKAGE_MbedTLS=ON >/dev/null
cmake --build "$work/optional" >/dev/null
"$work/optional/consumer_adapters"

# --- Shared, with Debian's multiarch libdir (prefix /usr at configure time). -
for kind in static shared; do
    shared=OFF
    [[ $kind == shared ]] && shared=ON
    lib=$work/lib-$kind
    cmake -S "$src" -B "$lib" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
        -DCMAKE_INSTALL_PREFIX=/usr -DOSTRELBLE_BUILD_TESTS=OFF -DOSTRELBLE_BUILD_PROGRAMS=OFF \
        -DOSTRELBLE_BUILD_EXAMPLES=OFF -DOSTRELBLE_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$lib" >/dev/null
    installed=$work/prefix-$kind
    cmake --install "$lib" --prefix "$installed" >/dev/null
    libdir=$(cd "$installed" && echo lib/*-linux-gnu*)
    [[ -d "$installed/$libdir" ]] || fail "$kind: no multiarch libdir under $installed/lib"
    check_relative "$installed"
    mv "$installed" "$installed-moved"
    installed=$installed-moved
    export LD_LIBRARY_PATH=$installed/$libdir

    # find_package, both adapters expected, each decoding through its cipher.
    cmake -S tests/consumer -B "$work/cmake-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$installed" \
        "-DEXPECT_ADAPTERS=openssl;mbedtls" >/dev/null
    cmake --build "$work/cmake-$kind" >/dev/null
    "$work/cmake-$kind/consumer"
    "$work/cmake-$kind/consumer_adapters"
    cmake -S tests/consumer -B "$work/cmake-$kind-mbedtls" -G Ninja -DCMAKE_PREFIX_PATH="$installed" \
        -DOSTRELBLE_COMPONENTS=mbedtls -DEXPECT_ADAPTERS=mbedtls >/dev/null
    cmake --build "$work/cmake-$kind-mbedtls" >/dev/null
    "$work/cmake-$kind-mbedtls/consumer_adapters"

    # pkg-config, with the C compiler alone
    flags=$(PKG_CONFIG_PATH="$installed/$libdir/pkgconfig" pkg-config --cflags --libs ostrelble)
    # shellcheck disable=SC2086
    cc -std=c99 -pedantic -Wall -Werror tests/consumer/consumer.c $flags -o "$work/pc-$kind"
    "$work/pc-$kind"

    if [[ $kind == shared ]]; then
        check_exports "$installed/$libdir/libostrelble.so" $(ls "$installed"/include/ostrelble*.h |
            grep -v -e _openssl.h -e _mbedtls.h)
        for adapter in openssl mbedtls; do
            check_exports "$installed/$libdir/libostrelble_$adapter.so" "$installed/include/ostrelble_$adapter.h"
        done
    fi
    unset LD_LIBRARY_PATH
done

# add_subdirectory: the library only, no tests or tools
cmake -S tests/consumer -B "$work/subproject-lib" -G Ninja -DOSTRELBLE_SOURCE_DIR="$src" >/dev/null
cmake --build "$work/subproject-lib" >/dev/null
"$work/subproject-lib/consumer"
echo "ci: install and consume: README routes, moved trees, static and shared, with and without adapters"
