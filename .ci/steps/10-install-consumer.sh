#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install, then consume: find_package, pkg-config and add_subdirectory, for a
# static and a shared build, so packaging cannot rot unnoticed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build gcc g++ pkg-config libssl-dev libmbedtls-dev

work=build/ci-consumer
rm -rf "$work"
for kind in static shared; do
    shared=OFF
    [[ $kind == shared ]] && shared=ON
    prefix="$PWD/$work/prefix-$kind"
    cmake -S . -B "$work/lib-$kind" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
        -DOSTRELBLE_BUILD_TESTS=OFF -DOSTRELBLE_BUILD_PROGRAMS=OFF -DOSTRELBLE_BUILD_EXAMPLES=OFF \
        -DOSTRELBLE_BUILD_TOOLS=OFF -DOSTRELBLE_BUILD_ADAPTERS=ON -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$work/lib-$kind" >/dev/null
    cmake --install "$work/lib-$kind" >/dev/null
    test -f "$prefix/include/ostrelble.h"

    # find_package
    cmake -S tests/consumer -B "$work/cmake-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/cmake-$kind" >/dev/null
    LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-$kind/consumer"
    # Both adapters are installed alongside and usable from the package.
    test -x "$work/cmake-$kind/consumer_adapters"
    LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-$kind/consumer_adapters"

    # pkg-config, with the C compiler alone
    libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n1)
    flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs ostrelble)
    # shellcheck disable=SC2086
    cc -std=c99 -pedantic -Wall -Werror tests/consumer/consumer.c $flags -lm -o "$work/pc-$kind"
    LD_LIBRARY_PATH="$prefix/lib" "$work/pc-$kind"
done

# add_subdirectory: the library only, no tests or tools
cmake -S tests/consumer -B "$work/subproject" -G Ninja -DOSTRELBLE_SOURCE_DIR="$PWD" >/dev/null
cmake --build "$work/subproject" >/dev/null
"$work/subproject/consumer"
