#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every AES-128-CTR provider against the same contract: the hardware one and
# both platform adapters, with mbedTLS and OpenSSL present, and the built-in
# one with each AES engine variant.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build g++ libgtest-dev libssl-dev libmbedtls-dev

work=build/ci-providers
cmake -S . -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRELBLE_BUILD_TESTS=ON \
    -DOSTRELBLE_BUILD_TOOLS=OFF -DOSTRELBLE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work" --target provider_hw_test provider_openssl_test provider_mbedtls_test \
    provider_default_word_test provider_default_compact_test
ctest --test-dir "$work" -R '^Providers/' --output-on-failure
# Both adapters must really have been tested, not left out for a missing library.
# (Listed into a variable first: grep -q closing a pipe early fails it under pipefail.)
listed=$(ctest --test-dir "$work" -N -R '^Providers/.*/(openssl|mbedtls)')
grep -q 'Total Tests: [1-9]' <<<"$listed"
