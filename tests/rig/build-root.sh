#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The rig's base: a Debian 12 root (debootstrap minbase, then BlueZ, its
# emulator, D-Bus, systemd, mosquitto and what the project's packages link)
# packed as an initramfs, and Debian 12's own kernel to boot it, with the
# module tree cut to what a virtual radio and the 9p results share need.
#
#   build-root.sh CACHE_DIR    prints the folder with vmlinuz, base.cpio.gz
#                              and kernel-version; made once per package
#                              list and recipe, reused after that
#
# Root, as debootstrap and chroot are. Nothing of the project goes in here:
# its packages and the tests come in a second archive per run (rig.py), so
# the cache stays valid while the code changes.
set -euo pipefail

cache=${1:?usage: build-root.sh CACHE_DIR}
mirror=${OSTRELBLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# Changes to how the base is made: bump, and it is made anew.
recipe=1
# What the tests run in the VM, and what the project's packages depend on
# (so that dpkg installs them there without a network).
packages=(dbus bluez bluez-test-tools kmod systemd-sysv procps psmisc iproute2 mosquitto mosquitto-clients
    adduser libpcap0.8 libmicrohttpd12 libmosquitto1 libsystemd0 libstdc++6)
# The kernel's module folders kept: the radio, its crypto and libraries,
# rfkill, and virtio + 9p for the results share.
module_dirs=(drivers/bluetooth net/bluetooth crypto lib net/rfkill drivers/virtio net/9p fs/9p fs/netfs fs/fscache)

mkdir -p "$cache"
# One build at a time per cache; a run that waited finds the base made.
exec 9>"$cache/rig.lock"
flock 9
key=$(printf '%s\n' "$recipe" bookworm "$mirror" "${packages[@]}" "${module_dirs[@]}" | sha256sum | cut -c1-16)
out=$cache/rig-$key
if [[ -f $out/base.cpio.gz && -f $out/vmlinuz ]]; then
    echo "$out"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrelble-rig.XXXXXX")
root=$work/root
log=$work/build.log
cleanup() {
    if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc" || umount -l "$root/proc"; fi
    rm -rf "$work"
}
trap cleanup EXIT
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
fail() { echo "build-root: $1 (log: last lines)" >&2; tail -30 "$log" >&2; exit 1; }

echo "build-root: making the rig's Debian 12 root (once per package list; log in $log)" >&2
t0=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 || fail "debootstrap failed"
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
# No service starts while packages install in the chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root apt-get update -qq >>"$log" 2>&1 || fail "apt-get update failed"
in_root apt-get install -y -qq --no-install-recommends "${packages[@]}" >>"$log" 2>&1 ||
    fail "installing ${packages[*]} failed"

# The kernel: the package linux-image-amd64 points at, unpacked, not installed.
kpkg=$(in_root apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
[[ -n $kpkg ]] || fail "apt-cache names no kernel package behind linux-image-amd64"
mkdir -p "$root/tmp/kernel"
(cd "$root/tmp/kernel" && in_root sh -c "cd /tmp/kernel && apt-get download -qq $kpkg") >>"$log" 2>&1 ||
    fail "apt-get download $kpkg failed"
mkdir -p "$work/kernel"
dpkg-deb -x "$root"/tmp/kernel/*.deb "$work/kernel"
kver=$(ls "$work/kernel/lib/modules")
grep -q '^CONFIG_RD_GZIP=y' "$work/kernel/boot/config-$kver" || fail "kernel $kver reads no gzip initramfs"
mkdir -p "$root/lib/modules/$kver/kernel"
for d in "${module_dirs[@]}"; do
    if [[ -d $work/kernel/lib/modules/$kver/kernel/$d ]]; then
        mkdir -p "$root/lib/modules/$kver/kernel/$(dirname "$d")"
        cp -a "$work/kernel/lib/modules/$kver/kernel/$d" "$root/lib/modules/$kver/kernel/$(dirname "$d")/"
    fi
done
cp "$work/kernel/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$kver/"
in_root depmod "$kver"

in_root apt-get clean
rm -rf "$root/tmp/kernel" "$root"/var/lib/apt/lists/* "$root/usr/share/doc" "$root/usr/share/man" \
    "$root/usr/share/locale" "$root/usr/share/info"
rm -f "$root/usr/sbin/policy-rc.d" "$root/etc/resolv.conf"
umount "$root/proc"

mkdir -p "$out.part"
cp "$work/kernel/boot/vmlinuz-$kver" "$out.part/vmlinuz"
echo "$kver" >"$out.part/kernel-version"
echo "$kpkg" >"$out.part/kernel-package"
printf '%s\n' "${packages[@]}" >"$out.part/packages"
in_root dpkg-query -W -f '${Package} ${Version}\n' >"$out.part/versions"
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out.part/base.cpio.gz"
rm -rf "$out"
mv "$out.part" "$out"
# The three newest bases are kept (checkouts of other package lists share
# the cache); older ones go.
ls -dt "$cache"/rig-*/ | tail -n +4 | xargs -r rm -rf
echo "build-root: made in $((SECONDS - t0)) s: $(du -h "$out/base.cpio.gz" | cut -f1), kernel $kver" >&2
echo "$out"
