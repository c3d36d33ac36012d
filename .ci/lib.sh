# SPDX-License-Identifier: MIT
# Shared helpers for .ci/run and its steps.

# need_packages PKG...: installs the Debian packages that are missing, once.
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        # With a second architecture installed, a plain name may be ambiguous.
        dpkg -s "$p" >/dev/null 2>&1 || dpkg -s "$p:$(dpkg --print-architecture)" >/dev/null 2>&1 ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "ci: installing ${missing[*]}"
        if [[ -z "${OSTRELBLE_APT_UPDATED:-}" ]]; then
            apt-get update -qq
            export OSTRELBLE_APT_UPDATED=1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# step NAME CMD...: runs a command with a visible banner and its duration.
step() {
    local name=$1
    shift
    local t0=$SECONDS
    echo "::: ${name}"
    "$@"
    echo "::: ${name}: done in $((SECONDS - t0)) s"
}

# readme_block MARKER LANG [FILE]: the body of each ```LANG block that FILE
# has between <!-- MARKER --> and <!-- /MARKER -->, so a check runs the text
# a reader copies. Without FILE, the one page of README.md and docs/*.md that
# has the marker. Fails when there is no such block, or two pages have it.
readme_block() {
    local marker=$1 lang=$2 file=${3-} out f
    if [[ -z "$file" ]]; then
        for f in README.md docs/*.md; do
            grep -qxF "<!-- ${marker} -->" "$f" || continue
            if [[ -n "$file" ]]; then
                echo "ci: both $file and $f have <!-- ${marker} --> markers" >&2
                return 1
            fi
            file=$f
        done
        file=${file:-README.md}
    fi
    out=$(sed -n "/^<!-- ${marker} -->\$/,/^<!-- \/${marker} -->\$/p" "$file" |
        sed -n "/^\`\`\`${lang}\$/,/^\`\`\`\$/p" | sed '/^```/d')
    if [[ -z "$out" ]]; then
        echo "ci: $file has no \`\`\`${lang} block between <!-- ${marker} --> markers" >&2
        return 1
    fi
    printf '%s\n' "$out"
}

# stubs_tool: builds, once per run, the tool with its optional parts that
# have stubs (live scanning, MQTT) left out, and prints its path. The steps
# that check the stubs share it: one Release build instead of one each.
stubs_tool() {
    local build=build/ci-stubs
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRELBLE_TOOL_SCAN=OFF -DOSTRELBLE_TOOL_MQTT=OFF \
        -DOSTRELBLE_BUILD_TESTS=OFF -DOSTRELBLE_BUILD_PROGRAMS=OFF -DOSTRELBLE_BUILD_EXAMPLES=OFF \
        -DOSTRELBLE_BUILD_ADAPTERS=OFF >/dev/null
    cmake --build "$build" --target ostrelble_tool >&2
    echo "$build/ostrelble"
}
