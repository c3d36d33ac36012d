#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Emulator for ctest and gtest_discover_tests: run-target.sh QEMU SYSROOT PROGRAM ARGS...
# Target programs run under qemu-user with the target's libraries. CMake also
# puts the emulator in front of imported host executables used as test
# commands (python3 driving the self-check); those run as they are.
set -euo pipefail
qemu=$1 sysroot=$2 program=$3
shift 3

# ELF e_machine as two bytes, in the file's own byte order (EI_DATA at 5).
machine() {
    local h
    h=$(od -An -tx1 -N20 "$1" 2>/dev/null | tr -d ' \n')
    [[ ${h:0:8} == 7f454c46 ]] || { echo none; return; }
    if [[ ${h:10:2} == 01 ]]; then echo "${h:38:2}${h:36:2}"; else echo "${h:36:4}"; fi
}

path=$(command -v "$program" || true)
if [[ -n "$path" ]] && [[ $(machine "$path") == none || $(machine "$path") == $(machine /bin/sh) ]]; then
    exec "$path" "$@"
fi
# The target's libraries from the sysroot's /lib only: the host's
# ld.so.cache would otherwise hand a 32-bit x86 program the host's own
# /lib32 C library, which does not match the sysroot's loader.
exec "$qemu" -L "$sysroot" -E LD_LIBRARY_PATH=/lib "$program" "$@"
