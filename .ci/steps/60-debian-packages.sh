#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian packages as a user gets them: built with CPack, checked by lintian,
# installed with apt into a bare Debian 12 (debootstrap minbase) and used
# there: the tool, a program built with pkg-config and one with
# find_package, then removed, leaving nothing behind but the conffile.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev libpcap-dev \
    libsystemd-dev libmosquitto-dev dpkg-dev file lintian debootstrap \
    python3 python3-build python3-pybind11 python3-setuptools python3-wheel pybind11-dev

work=$PWD/build/ci-deb
root=$work/root
rm -rf "$work"
mkdir -p "$work"

cleanup() {
    if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc"; fi
}
trap cleanup EXIT

cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_SHARED_LIBS=ON -DOSTRELBLE_PACKAGE_DEB=ON -DOSTRELBLE_BUILD_ADAPTERS=OFF \
    -DOSTRELBLE_BUILD_TESTS=OFF -DOSTRELBLE_BUILD_PROGRAMS=OFF -DOSTRELBLE_BUILD_EXAMPLES=OFF
cmake --build "$work/build"
(cd "$work/build" && cpack -G DEB -B "$work/out")
mkdir -p "$work/debs"
cp "$work"/out/*.deb "$work/debs/"
if [[ -f python/pyproject.toml ]]; then
    /usr/bin/python3 -m build --no-isolation --wheel --outdir "$work/debs" python
fi
ls -l "$work/debs"

for deb in "$work"/debs/*.deb; do
    echo "lintian $(basename "$deb")"
    lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb"
done

debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/debs"
cp "$work"/debs/*.deb "$root/tmp/debs/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

in_root apt-get update -qq
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    /tmp/debs/*.deb gcc libc6-dev pkg-config cmake make >/dev/null'

version=$(sed -n 's/^project(ostrelble *$//;s/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt | head -1)
got=$(in_root ostrelble --version | head -1)
[[ "$got" == "ostrelble $version" ]] || { echo "ostrelble --version says '$got', expected 'ostrelble $version'"; exit 1; }

# The README's example advertisement, decoded by the installed tool.
example=$(readme_block run-command sh README.md | grep -o 'decode [0-9a-f]*' | head -1)
key=$(readme_block run-command sh README.md | grep -o 'OSTRELBLE_KEY=[0-9a-f]*' | head -1)
out=$(in_root env "$key" ostrelble $example)
echo "$out"
[[ "$out" == *"13.24 V"* ]] || { echo "the installed tool did not decode the README's example"; exit 1; }

# A C program against the installed -dev package, both ways.
cp tests/consumer/consumer.c "$root/tmp/consumer.c"
in_root sh -c 'cd /tmp && gcc -o consumer_pc consumer.c $(pkg-config --cflags --libs ostrelble) && ./consumer_pc'
mkdir -p "$root/tmp/fp"
cp tests/consumer/consumer.c "$root/tmp/fp/consumer.c"
cat >"$root/tmp/fp/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(ostrelble 1 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE ostrelble::ostrelble)
CMAKE
in_root sh -c 'cd /tmp/fp && cmake -S . -B b >/dev/null && cmake --build b >/dev/null && ./b/consumer'

# The gateway's system user and its files.
in_root getent passwd ostrelble >/dev/null || { echo "postinst made no ostrelble user"; exit 1; }
for f in /etc/ostrelble/gateway.conf /lib/systemd/system/ostrelble-gateway.service; do
    [[ -f "$root$f" ]] || { echo "missing $f"; exit 1; }
done

# Removal leaves nothing behind but the conffile.
pkgs="ostrelble libostrelble-dev $(in_root dpkg-query -W -f '${Package}\n' 'libostrelble[0-9]*')"
owned=$(in_root dpkg -L $pkgs | sort -u)
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq $pkgs >/dev/null
left=()
while IFS= read -r f; do
    [[ -n "$f" && ! -d "$root$f" && -e "$root$f" ]] && left+=("$f")
done <<<"$owned"
if [[ "${left[*]}" != "/etc/ostrelble/gateway.conf" ]]; then
    echo "left behind after apt-get remove: ${left[*]}"
    exit 1
fi
echo "debian packages: built, lintian-clean, installed, used and removed in a bare Debian 12"
