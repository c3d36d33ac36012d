#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# .ci/run on a bare Debian 12, as a fresh CI machine has it: debootstrap
# --variant=minbase, a clean clone of this checkout's HEAD, then .ci/run
# inside a chroot with nothing installed but what CI installs itself, no TERM
# and no locale. Catches a test that passes only where some program happened
# to be installed already. Run as root; takes 40 min and more on two cores.
#
#   scripts/ci-bare.sh [--root DIR] [--cores LIST] [--keep] [--step NAME | --from NAME]
#
#   --root DIR    where the system is made (default /var/tmp/ostrelble-bare);
#                 it is made anew unless --keep; the log is DIR.log (a
#                 rerun's DIR.step-NAME.log, DIR.from-NAME.log)
#   --cores LIST  CPUs for taskset (default 0,1: CI's two cores)
#   --keep        reuse DIR as it is (its packages, its clone's build/), to
#                 rerun a step after a fix: the clone is fetched to HEAD first
#   --step NAME   only that step (a name of .ci/steps/, e.g. 30-sanitizers) after
#                 the packages; "suite" runs the test suite step only
#   --from NAME   the steps from that one on, in .ci/run's order (after a
#                 failure: the rest of the run)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=/var/tmp/ostrelble-bare
cores=0,1
keep=""
only=""
from=""
while (($#)); do
    case $1 in
    --root) root=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --step) only=$2; shift 2 ;;
    --from) from=$2; shift 2 ;;
    *) echo "usage: $0 [--root DIR] [--cores LIST] [--keep] [--step NAME | --from NAME]" >&2; exit 2 ;;
    esac
done
[[ $(id -u) == 0 ]] || { echo "ci-bare: debootstrap and chroot need root" >&2; exit 1; }
[[ $root == /* && $root != / ]] || { echo "ci-bare: --root wants an absolute folder, not /" >&2; exit 2; }
mirror=${OSTRELBLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# The whole run's log stays beside a rerun's.
log=$root.log
[[ -z $only ]] || log=$root.step-$only.log
[[ -z $from ]] || log=$root.from-$from.log

unmount_all() {
    local m
    # Deepest first; the bind of /dev brought its own submounts.
    for m in $(findmnt -rn -o TARGET | grep "^$root/" | sort -r); do
        umount -R "$m" 2>/dev/null || umount -l "$m" || true
    done
}
trap unmount_all EXIT

if [[ -z $keep ]]; then
    unmount_all
    rm -rf --one-file-system "$root"
    command -v debootstrap >/dev/null || { echo "ci-bare: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }
    echo "ci-bare: debootstrap bookworm into $root"
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
        { tail -20 "$root.debootstrap.log" >&2; exit 1; }
    # What an installed machine has and minbase leaves out: the updates and
    # security suites, a name for localhost, a resolver for the mirror.
    cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
    git clone -q "$here" "$root/root/ostrelble"
else
    [[ -e $root/etc/debian_version ]] || { echo "ci-bare: no system in $root to keep" >&2; exit 1; }
    git -C "$root/root/ostrelble" fetch -q "$here" HEAD
    git -C "$root/root/ostrelble" checkout -q --detach FETCH_HEAD
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
# /dev with /dev/pts, /dev/shm and /dev/kvm (the board and VM checks).
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

# The packages as .ci/run installs them, then what was asked for.
packages='source .ci/lib.sh && mapfile -t p < <(sed "s/#.*//" .ci/packages/*.txt | tr -s " \t" "\n" | sed "/^$/d" | sort -u) &&
    need_packages "${p[@]}" && export OSTRELBLE_TESTS_REQUIRE_ALL=1'
if [[ -n $from ]]; then
    [[ -e $root/root/ostrelble/.ci/steps/$from.sh ]] || { echo "ci-bare: no step .ci/steps/$from.sh" >&2; exit 2; }
    cmd="$packages"' && for s in .ci/steps/*.sh; do [[ $(basename "$s" .sh) < '"$from"' ]] && continue;
        step "$(basename "$s" .sh)" bash "$s" || exit 1; done && echo "ci: all green"'
elif [[ -z $only ]]; then
    cmd='bash .ci/run'
elif [[ $only == suite ]]; then
    cmd="$packages"' && cmake --preset default && cmake --build --preset default && ctest --preset default'
else
    [[ -e $root/root/ostrelble/.ci/steps/$only.sh ]] || { echo "ci-bare: no step .ci/steps/$only.sh" >&2; exit 2; }
    cmd="$packages && bash .ci/steps/$only.sh"
fi

echo "ci-bare: $cmd (cores $cores), log in $log"
t0=$SECONDS
set +e
taskset -c "$cores" chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root CI=true bash -c "cd /root/ostrelble && $cmd" >"$log" 2>&1
rc=$?
set -e
echo "ci-bare: exit $rc after $((SECONDS - t0)) s"
grep -E '^::: .*done in|^ci: all green' "$log" || true
exit $rc
