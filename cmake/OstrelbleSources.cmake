# SPDX-License-Identifier: MIT
# The library's sources, relative to the repository root: one list for the
# CMake build (src/CMakeLists.txt), the ESP-IDF component (top-level
# CMakeLists.txt) and the Zephyr module (zephyr/CMakeLists.txt).
# tests/integration checks that it names every file in src/.
set(OSTRELBLE_LIBRARY_SOURCE_FILES
    src/ostrelble_core.cpp
    src/ostrelble_ad.cpp
    src/ostrelble_version.cpp
    src/ostrelble_aes_sw.cpp
    src/ostrelble_aes_hw.cpp
    src/oble_aes.cpp
    src/oble_aes_word.cpp
    src/oble_aes_compact.cpp)
# The mbedTLS cipher adapter (include/ostrelble_mbedtls.h), for frameworks
# that carry mbedTLS.
set(OSTRELBLE_MBEDTLS_ADAPTER_SOURCE_FILE adapters/mbedtls/ostrelble_mbedtls.cpp)
# What every build of these sources needs: no exceptions, no RTTI, and no
# FMA contraction, so that results are the same to the bit on every CPU.
set(OSTRELBLE_LIBRARY_COMPILE_OPTIONS -fno-exceptions -fno-rtti -ffp-contract=off)
