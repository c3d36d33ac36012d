#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the tests whose code runs threads (the library's decoding on many
# threads, the MQTT client, the web page's server and formatter, the scan)
# under ThreadSanitizer: the rest of the
# tool and the library are single-threaded, and building and running them
# again under it costs a quarter of an hour on two cores for nothing. Any
# report fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

# g++ brings libasan, libubsan and libtsan.
need_packages cmake ninja-build g++ libgtest-dev libssl-dev python3

echo "ci: suite under asan"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

echo "ci: threaded parts under tsan"
cmake --preset tsan
cmake --build --preset tsan --target ostrelble_tool test_concurrency
# One at a time: these are the heavy ones (a browser, brokers, servers under
# a sanitizer that slows them tenfold), and together they starve each other
# past their time-outs, which the rest of the suite used to dilute.
ctest --preset tsan --parallel 1 --tests-regex '^cli\..*([Mm]qtt|http|scan)|^Concurrency\.'
# None may go missing by a rename.
ctest --preset tsan --tests-regex '^cli\..*([Mm]qtt|http|scan)|^Concurrency\.' -N | grep -q 'Total Tests: [1-9][0-9]'

