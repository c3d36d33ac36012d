#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release for the Raspberry Pi, checked where it will run: scripts/
# release.sh builds the arm64 and armhf packages and wheels; each set is then
# installed with apt into a bare Debian 12 of its architecture (debootstrap,
# qemu-user, chroot; images cached across runs in /var/cache/ostrelble-ci)
# and used there. What amd64 prints is the reference every architecture must
# print byte for byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages lintian python3 python3-cryptography python3-venv python3-home-assistant-bluetooth python3-bleak

work=$PWD/build/ci-arm
rm -rf "$work"
mkdir -p "$work"
source scripts/debian-chroot.sh
trap chroot_cleanup EXIT

# The README's release command as written there, for the ARM architectures
# (CI is root already). amd64's packages are step 60's, made the same way.
t0=$SECONDS
cmd=$(readme_block release-command sh README.md)
rel=$(sed -n 's/^sudo scripts\/release\.sh .*--out \([^ ]*\).*$/\1/p' <<<"$cmd")
[[ -n $rel ]] || { echo "ci: the README's release command names no --out folder: $cmd" >&2; exit 1; }
echo "ci: ${cmd#sudo } --arch 'arm64 armhf'"
bash -c "${cmd#sudo } --arch 'arm64 armhf'"
echo "ci: release built in $((SECONDS - t0)) s"
rel=$PWD/$rel
(cd "$rel" && sha256sum --quiet -c SHA256SUMS)
version=$(sed -n 's/^project(ostrelble *$//;s/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt | head -1)

# The amd64 reference: the test suite's build of the tool (another build
# type than the packages'), and an x86_64 wheel: step 60-python-wheel's, or
# one made here from a copy of the sources.
tool=$PWD/build/default/ostrelble
if [[ ! -x $tool ]]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target ostrelble_tool ostrelble_cli_docs
fi
wheel=$(find build/ci-python/dist-tree -name 'ostrelble-*-linux_x86_64.whl' 2>/dev/null | head -1 || true)
if [[ -z $wheel ]]; then
    mkdir -p "$work/src"
    git ls-files -z | grep -zv '^\(tests\|bench\|fuzz\|zephyr\|ports\|examples\|docs\)/' | xargs -0 cp --parents -t "$work/src"
    (cd "$work/src" && /usr/bin/python3 -m build --no-isolation --wheel --outdir "$work/wheel" python >"$work/wheel.log")
    wheel=$(find "$work/wheel" -name '*.whl' | head -1)
fi
/usr/bin/python3 tests/release/write_arch_captures.py "$work/capture"
example=$(readme_block run-command sh README.md | grep -o 'decode [0-9a-f]*' | head -1)
key=$(readme_block run-command sh README.md | grep -o 'OSTRELBLE_KEY=[0-9a-f]*' | head -1)

# Every run whose output, errors and exit status must agree: NAME|ARGUMENTS,
# run from the folder that holds capture/.
runs=("example|$example"
    "json|decode --keys capture/keys --file capture/hci.btsnoop --file capture/ll.pcap --json"
    "csv|decode --keys capture/keys --file capture/ll.pcap --csv"
    "influx|decode --keys capture/keys --file capture/hci.btsnoop --influx --verbose")
# run_all DIR COMMAND...: COMMAND ARGUMENTS for each run, into DIR/NAME.out, .err, .rc.
run_all() {
    local dir=$1 run name rc
    shift
    mkdir -p "$dir"
    for run in "${runs[@]}"; do
        name=${run%%|*} rc=0
        # shellcheck disable=SC2086
        "$@" ${run#*|} >"$dir/$name.out" 2>"$dir/$name.err" || rc=$?
        echo "$rc" >"$dir/$name.rc"
        # The one line allowed to differ: which AES this CPU has (--verbose).
        sed -i '/^ostrelble: decrypting with /d' "$dir/$name.err"
    done
}
(cd "$work" && run_all "$work/ref" env "$key" "$tool")
[[ $(cat "$work/ref/example.out") == *"13.24 V"* ]] || { echo "ci: amd64 did not decode the README's example"; exit 1; }
[[ $(wc -l <"$work/ref/json.out") -gt 400 ]] || { echo "ci: amd64 decoded too little of the capture"; exit 1; }

# The Python reference: the x86_64 wheel in a fresh venv here.
python_check=$PWD/tests/release/python_arch_check.py
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$wheel"
vectors=$PWD/tests/common/reference_vectors.json
(cd "$work" && "$work/venv/bin/python" "$python_check" "$vectors") >"$work/ref/python.out"

for arch in arm64 armhf; do
    t1=$SECONDS
    echo "ci: $arch"
    debs=("$rel"/*_"$arch".deb)
    for deb in "${debs[@]}"; do
        lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb"
    done
    # The image the release's wheel was built in; a fresh one if it is gone.
    root=$PWD/build/release-work/root-$arch
    # The release ran in a process of its own, which undid its binfmt changes
    # as it ended: this one needs qemu registered for itself.
    chroot_binfmt "$arch"
    [[ -x $root/usr/bin/python3 ]] || chroot_image "$arch" "$root" "${ostrelble_chroot_packages[@]}"
    chroot_mount "$root"
    rm -rf "$root/tmp/debs" "$root/tmp/capture" "$root/tmp/out" && mkdir -p "$root/tmp/debs"
    cp "${debs[@]}" "$rel"/*linux_$( [[ $arch == arm64 ]] && echo aarch64 || echo armv7l).whl "$root/tmp/debs/"
    cp -r "$work/capture" "$root/tmp/capture"
    in_chroot "$root" apt-get update -qq
    in_chroot "$root" sh -c 'apt-get install -y -qq --no-install-recommends /tmp/debs/*.deb >/dev/null'

    got=$(in_chroot "$root" ostrelble --version | head -1)
    [[ $got == "ostrelble $version" ]] || { echo "ci: $arch: ostrelble --version says '$got'"; exit 1; }
    run_all "$root/tmp/out" in_chroot "$root" sh -c 'cd /tmp && exec "$@"' sh env "$key" ostrelble
    for run in "${runs[@]}"; do
        name=${run%%|*}
        for part in out err rc; do
            cmp "$work/ref/$name.$part" "$root/tmp/out/$name.$part" ||
                { diff "$work/ref/$name.$part" "$root/tmp/out/$name.$part" | head; echo "ci: $arch: '$name' differs"; exit 1; }
        done
    done
    echo "ci: $arch: $(wc -l <"$root/tmp/out/json.out") JSON lines and every other output as amd64's"

    # Its manual page, made by the ARM tool under qemu, says what amd64's does.
    diff <(zcat "$root/usr/share/man/man1/ostrelble.1.gz" | grep -v '^\.TH ') \
        <(grep -v '^\.TH ' build/default/cli-docs/ostrelble.1)
    [[ -f $root/usr/share/bash-completion/completions/ostrelble ]]

    # The unit, as systemd reads it there.
    in_chroot "$root" systemd-analyze verify /lib/systemd/system/ostrelble-gateway.service

    # A C program against libostrelble-dev, by the target's own gcc.
    cp tests/consumer/consumer.c "$root/tmp/consumer.c"
    in_chroot "$root" sh -c 'cd /tmp && gcc -o consumer consumer.c $(pkg-config --cflags --libs ostrelble) && ./consumer'

    # The wheel in a fresh venv, beside Debian's Home Assistant and bleak.
    cp "$python_check" "$vectors" "$root/tmp/"
    in_chroot "$root" sh -c 'rm -rf /tmp/venv && python3 -m venv --system-site-packages /tmp/venv &&
        /tmp/venv/bin/pip install -q --no-index /tmp/debs/*.whl && cd /tmp && /tmp/venv/bin/python python_arch_check.py reference_vectors.json' \
        >"$root/tmp/out/python.out"
    cmp "$work/ref/python.out" "$root/tmp/out/python.out" ||
        { diff "$work/ref/python.out" "$root/tmp/out/python.out"; echo "ci: $arch: Python differs"; exit 1; }

    # Removal leaves the conffile alone; purge takes it too and keeps the user.
    pkgs="ostrelble libostrelble-dev libostrelble1"
    owned=$(in_chroot "$root" dpkg -L $pkgs | sort -u)
    in_chroot "$root" apt-get remove -y -qq $pkgs >/dev/null
    left=()
    while IFS= read -r f; do
        [[ -n $f && ! -d $root$f && -e $root$f ]] && left+=("$f")
    done <<<"$owned"
    [[ ${left[*]} == /etc/ostrelble/gateway.conf ]] || { echo "ci: $arch: left after remove: ${left[*]}"; exit 1; }
    in_chroot "$root" apt-get purge -y -qq ostrelble >/dev/null
    [[ ! -e $root/etc/ostrelble/gateway.conf ]] || { echo "ci: $arch: purge left the conffile"; exit 1; }
    in_chroot "$root" getent passwd ostrelble >/dev/null
    chroot_umount "$root"
    echo "ci: $arch: checked in $((SECONDS - t1)) s"
done
echo "ci: arm64 and armhf packages and wheels built, installed and run as amd64's"
