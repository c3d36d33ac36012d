#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release: Debian packages for amd64, arm64 and armhf and the Python
# wheels for x86_64, aarch64 and armv7l, in one folder with SHA256SUMS.
#
#   sudo scripts/release.sh [--out DIR] [--arch "amd64 arm64 armhf"] [--no-wheels]
#
# The packages come from the one CPack configuration, the ARM ones
# cross-built with Debian's cross compilers and the target's -dev packages
# (multiarch, cmake/toolchains/debian-*.cmake). The ARM wheels are built where
# they will run: in a bare Debian 12 of that architecture under qemu-user
# (scripts/debian-chroot.sh), with Debian's own Python. Root, because of
# dpkg --add-architecture, apt-get and chroot.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

out=$here/build/release
arches="amd64 arm64 armhf"
wheels=1
while (($#)); do
    case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --arch) arches=$2; shift 2 ;;
    --no-wheels) wheels=""; shift ;;
    *) echo "usage: $0 [--out DIR] [--arch \"amd64 arm64 armhf\"] [--no-wheels]" >&2; exit 2 ;;
    esac
done
work=$here/build/release-work
# Dates in the packages (changelog, manual page) from the commit, so every
# architecture's build of one commit carries the same ones.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
jobs=${OSTRELBLE_RELEASE_JOBS:-$(nproc)}

source scripts/debian-chroot.sh
trap chroot_cleanup EXIT

# What a target's build and its wheel need.
build_packages=(cmake ninja-build g++ pkg-config dpkg-dev file libcli11-dev nlohmann-json3-dev zstd
    debootstrap qemu-user-static binfmt-support python3 python3-build python3-setuptools python3-wheel)
target_dev=(libpcap-dev libsystemd-dev libmosquitto-dev libmicrohttpd-dev)

triplet() {
    case $1 in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "release: unknown architecture '$1'" >&2; return 1 ;;
    esac
}

install_missing() {
    local missing=() p
    for p in "$@"; do
        # With a second architecture installed, a plain name may be ambiguous.
        dpkg -s "$p" >/dev/null 2>&1 || dpkg -s "$p:$host" >/dev/null 2>&1 || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "release: installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

host=$(dpkg --print-architecture)
needed=("${build_packages[@]}" "${target_dev[@]}")
for arch in $arches; do
    if [[ $arch != "$host" ]]; then
        if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
            apt-get update -qq
        fi
        needed+=("crossbuild-essential-$arch")
        for p in "${target_dev[@]}"; do needed+=("$p:$arch"); done
    fi
done
install_missing "${needed[@]}"

rm -rf "$out"
mkdir -p "$out" "$work"
for arch in $arches; do
    echo "release: packages for $arch"
    toolchain=()
    [[ $arch == "$host" ]] || toolchain=("-DCMAKE_TOOLCHAIN_FILE=$here/cmake/toolchains/debian-$arch.cmake")
    rm -rf "$work/$arch"
    cmake -S . -B "$work/$arch" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DBUILD_SHARED_LIBS=ON -DOSTRELBLE_PACKAGE_DEB=ON -DOSTRELBLE_BUILD_ADAPTERS=OFF \
        -DOSTRELBLE_BUILD_TESTS=OFF -DOSTRELBLE_BUILD_PROGRAMS=OFF -DOSTRELBLE_BUILD_EXAMPLES=OFF >"$work/$arch.log"
    cmake --build "$work/$arch" -j "$jobs" >>"$work/$arch.log" || { tail -30 "$work/$arch.log"; exit 1; }
    (cd "$work/$arch" && cpack -G DEB -B "$work/$arch-cpack" >>"$work/$arch.log" 2>&1) || { tail -30 "$work/$arch.log"; exit 1; }
    for deb in "$work/$arch-cpack"/*.deb; do
        got=$(dpkg-deb -f "$deb" Architecture)
        [[ $got == "$arch" ]] || { echo "release: $(basename "$deb") says Architecture $got" >&2; exit 1; }
        cp "$deb" "$out/"
    done
    # The library where Debian's multiarch keeps it; the tool is the target's.
    # (grep reads to the end: -q would cut dpkg-deb's pipe.)
    dpkg-deb -c "$out/libostrelble1_"*"_$arch.deb" | grep " ./usr/lib/$(triplet "$arch")/libostrelble\.so\.1" >/dev/null ||
        { echo "release: libostrelble1 for $arch is not in /usr/lib/$(triplet "$arch")" >&2; exit 1; }
    file -b "$work/$arch/ostrelble" | tee -a "$work/$arch.log" | grep "$(
        case $arch in amd64) echo x86-64 ;; arm64) echo aarch64 ;; armhf) echo 'ARM, EABI5' ;; esac)" >/dev/null
done

if [[ -n $wheels ]]; then
    # The sources a wheel needs, as the clone has them.
    rm -rf "$work/src" && mkdir -p "$work/src"
    git ls-files -z | grep -zv '^\(tests\|bench\|fuzz\|zephyr\|ports\|examples\|docs\)/' |
        xargs -0 cp --parents -t "$work/src"
    for arch in $arches; do
        echo "release: wheel for $arch"
        if [[ $arch == "$host" ]]; then
            rm -rf "$work/src/python/build"
            (cd "$work/src" && /usr/bin/python3 -m build --no-isolation --wheel --outdir "$out" python \
                >"$work/wheel-$arch.log" 2>&1) || { tail -30 "$work/wheel-$arch.log"; exit 1; }
            continue
        fi
        root=$work/root-$arch
        chroot_image "$arch" "$root" "${ostrelble_chroot_packages[@]}"
        chroot_mount "$root"
        mkdir -p "$root/tmp/src" "$root/tmp/wheel"
        cp -a "$work/src/." "$root/tmp/src/"
        in_chroot "$root" sh -c 'cd /tmp/src && python3 -m build --no-isolation --wheel --outdir /tmp/wheel python' \
            >"$work/wheel-$arch.log" 2>&1 || { tail -30 "$work/wheel-$arch.log"; exit 1; }
        chroot_umount "$root"
        cp "$root"/tmp/wheel/*.whl "$out/"
    done
fi

(cd "$out" && shopt -s nullglob && sha256sum -- *.deb *.whl >SHA256SUMS)
echo "release: $out"
cat "$out/SHA256SUMS"
