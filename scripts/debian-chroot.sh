# SPDX-License-Identifier: MIT
# Bare Debian 12 systems of another architecture on this machine, for
# scripts/release.sh and the CI's checks on arm64 and armhf: debootstrap
# --foreign, the second stage and everything after under qemu-user through
# binfmt_misc, entered with chroot. Sourced, not run.
#
#   chroot_image ARCH ROOT PACKAGE...  ROOT becomes a fresh Debian 12 of ARCH
#                                      with the packages; the first time it is
#                                      made, later it is unpacked from a cache
#   chroot_mount ROOT / chroot_umount ROOT   /proc while a chroot needs it
#   in_chroot ROOT COMMAND...          runs COMMAND inside, with a clean env
#   chroot_cleanup                     in an EXIT trap: unmounts every /proc
#                                      mounted here, undoes binfmt changes
#
# The cache (OSTRELBLE_CHROOT_CACHE, default /var/cache/ostrelble-ci) lies
# outside the clone, so a clean clone on the same machine finds it. One image
# per architecture is kept, named by what went into it.

OSTRELBLE_CHROOT_CACHE=${OSTRELBLE_CHROOT_CACHE:-/var/cache/ostrelble-ci}
OSTRELBLE_DEBIAN_MIRROR=${OSTRELBLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# Changes to how an image is made: bump, and every cached image is made anew.
ostrelble_chroot_recipe=1
# What scripts/release.sh builds a wheel with, and what the CI's checks run
# there: gcc for a C consumer, Python with venv, Home Assistant and bleak, and
# systemd for systemd-analyze.
ostrelble_chroot_packages=(gcc g++ libc6-dev pkg-config python3-dev python3-venv python3-setuptools python3-wheel
    python3-build python3-home-assistant-bluetooth python3-bleak systemd)
ostrelble_chroot_mounts=()
ostrelble_binfmt_mounted=""
ostrelble_binfmt_enabled=()

chroot_qemu_name() {
    case $1 in
    arm64) echo aarch64 ;;
    armhf | armel) echo arm ;;
    *) echo "debian-chroot: no qemu for architecture '$1'" >&2; return 1 ;;
    esac
}

# The kernel runs the target's programs through qemu-user: binfmt_misc
# mounted, Debian's qemu-user-static entry enabled. Both undone afterwards
# when it was this script that did them.
chroot_binfmt() {
    local q
    q=$(chroot_qemu_name "$1") || return 1
    if [[ ! -e /proc/sys/fs/binfmt_misc/status ]]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        ostrelble_binfmt_mounted=1
    fi
    if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-$q ]]; then
        update-binfmts --enable "qemu-$q"
        ostrelble_binfmt_enabled+=("qemu-$q")
    fi
}

chroot_mount() {
    if ! mountpoint -q "$1/proc"; then
        mount -t proc proc "$1/proc"
        ostrelble_chroot_mounts+=("$1/proc")
    fi
}

chroot_umount() {
    if mountpoint -q "$1/proc"; then umount "$1/proc"; fi
}

chroot_cleanup() {
    local m q
    for m in "${ostrelble_chroot_mounts[@]}"; do
        if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
    done
    ostrelble_chroot_mounts=()
    for q in "${ostrelble_binfmt_enabled[@]}"; do update-binfmts --disable "$q" || true; done
    ostrelble_binfmt_enabled=()
    if [[ -n $ostrelble_binfmt_mounted ]]; then umount /proc/sys/fs/binfmt_misc || true; fi
    ostrelble_binfmt_mounted=""
}

in_chroot() {
    local root=$1
    shift
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

chroot_image() {
    local arch=$1 root=$2
    shift 2
    local packages="$*" key cache log q interpreter
    key=$(printf '%s\n' "$ostrelble_chroot_recipe" bookworm "$arch" "$OSTRELBLE_DEBIAN_MIRROR" $packages |
        sha256sum | cut -c1-16)
    cache="$OSTRELBLE_CHROOT_CACHE/debian-bookworm-$arch-$key.tar.zst"
    chroot_binfmt "$arch" || return 1
    if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
    rm -rf "$root"
    mkdir -p "$root"
    if [[ -f $cache ]]; then
        echo "debian-chroot: $arch from $cache"
        tar --zstd -xf "$cache" -C "$root" --numeric-owner
        return 0
    fi
    log="$root.log"
    echo "debian-chroot: making a Debian 12 $arch with: $packages (log: $log)"
    debootstrap --foreign --variant=minbase --arch "$arch" bookworm "$root" "$OSTRELBLE_DEBIAN_MIRROR" >"$log" 2>&1 ||
        { tail -20 "$log"; return 1; }
    # The interpreter where the kernel looks for it, also from inside.
    q=$(chroot_qemu_name "$arch")
    interpreter=$(sed -n 's/^interpreter //p' "/proc/sys/fs/binfmt_misc/qemu-$q")
    mkdir -p "$root$(dirname "$interpreter")"
    cp "$(readlink -f "$interpreter")" "$root$interpreter"
    in_chroot "$root" /debootstrap/debootstrap --second-stage >>"$log" 2>&1 || { tail -20 "$log"; return 1; }
    # No fsync per file (much of the time under emulation) and no service starts.
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    chroot_mount "$root"
    in_chroot "$root" apt-get update -qq >>"$log" 2>&1 || { tail -20 "$log"; return 1; }
    # shellcheck disable=SC2086
    in_chroot "$root" apt-get install -y -qq --no-install-recommends $packages >>"$log" 2>&1 ||
        { tail -20 "$log"; return 1; }
    in_chroot "$root" apt-get clean
    chroot_umount "$root"
    mkdir -p "$OSTRELBLE_CHROOT_CACHE"
    rm -f "$OSTRELBLE_CHROOT_CACHE/debian-bookworm-$arch-"*.tar.zst
    tar --zstd -cf "$cache.part" -C "$root" --numeric-owner . && mv "$cache.part" "$cache"
    echo "debian-chroot: cached as $cache"
}
