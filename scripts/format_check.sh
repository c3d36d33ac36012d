#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the C and C++ lines changed since BASE are as .clang-format
# lays them out, and names the files that are not.
#
#   scripts/format_check.sh          lines changed since the merge-base with
#                                    main (on main itself: since HEAD~1, which
#                                    for a merge is the whole merged branch)
#   scripts/format_check.sh BASE     lines changed since BASE
#   scripts/format_check.sh --all    every line of every checked file
#   scripts/format_check.sh --reformat   formats every checked file in place
#
# Uncommitted changes count as changed. To fix: git clang-format BASE.
# Exit status: 0 formatted, 1 not, 2 no clang-format or no such BASE.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Debian release's clang-format; another major version lays some lines
# out differently.
binary=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$binary" ]] || ! command -v git-clang-format >/dev/null; then
    echo "format_check: clang-format and git-clang-format are needed (Debian package clang-format)" >&2
    exit 2
fi

# What the formatter looks after: the C and C++ sources. Not checked:
# tests/common/reference_vectors.h, written whole by
# scripts/make_reference_vectors.py (its blocks in other files sit between
# clang-format off/on), and the fuzz corpora, which are data.
dirs=(src include cli capture fields encode keys fuzz tests bench python/src examples adapters ports programs)
excluded='^(tests/common/reference_vectors\.h|fuzz/corpus/.*)$'
extensions=c,h,cc,cpp,hpp,ino
mapfile -t files < <(git ls-files -- "${dirs[@]/%//}" | grep -E "\.(${extensions//,/|})\$" | grep -Ev "$excluded")

if [[ "${1-}" == --reformat ]]; then
    exec "$binary" --style=file -i "${files[@]}"
fi
if [[ "${1-}" == --all ]]; then
    # One run for every file; each misplaced line is a warning naming its file.
    if ! out=$("$binary" --style=file --dry-run "${files[@]}" 2>&1); then
        printf '%s\n' "$out" >&2
        exit 2
    fi
    mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: .*/\1/p' <<<"$out" | uniq)
    if ((${#bad[@]})); then
        echo "format_check: not as .clang-format lays them out (clang-format -i FILE):" >&2
        printf '  %s\n' "${bad[@]}" >&2
        exit 1
    fi
    echo "format_check: ${#files[@]} files formatted"
    exit 0
fi

if [[ -n "${1-}" ]]; then
    base=$1
elif main=$(git rev-parse -q --verify main || git rev-parse -q --verify origin/main) &&
    [[ "$(git rev-parse HEAD)" != "$main" ]]; then
    base=$(git merge-base HEAD "$main")
elif git rev-parse -q --verify HEAD~1 >/dev/null; then
    base=HEAD~1
else
    # A clone of one commit has nothing to compare with: all of it is new.
    exec "$0" --all
fi
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
    echo "format_check: no commit $base to compare with" >&2
    exit 2
fi

# git-clang-format 14 exits 0 whether or not it has a diff: the diff says.
status=0
out=$(git clang-format --binary "$binary" --extensions "$extensions" --diff "$base" -- "${files[@]}") || status=$?
if ((status == 0)) && grep -q '^+++ ' <<<"$out"; then
    printf '%s\n' "$out"
    echo "format_check: lines changed since $(git rev-parse --short "$base") are not as .clang-format lays them out" \
        "(git clang-format $(git rev-parse --short "$base") fixes them):" >&2
    sed -n 's|^+++ b/|  |p' <<<"$out" >&2
    exit 1
elif ((status != 0)); then
    printf '%s\n' "$out" >&2
    exit 2
fi
echo "format_check: lines changed since $(git rev-parse --short "$base") are formatted"
