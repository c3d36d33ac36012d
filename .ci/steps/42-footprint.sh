#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bare-metal builds of the library (Cortex-M0+, Cortex-M4F, RV32IMC), each
# with the compact and the word-oriented AES engine: flash, RAM and stack
# against cmake/footprint-budget.txt (fails at more than 10 % over, or over
# a ceiling line at all), and the public header compiled as strict C99 for
# each core.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages cmake ninja-build python3 gcc-arm-none-eabi picolibc-arm-none-eabi \
    gcc-riscv64-unknown-elf libnewlib-dev

python3 scripts/footprint.py --build build/ci-footprint

c99=(-std=c99 -pedantic -Werror -Wall -Wextra -Wconversion -Wshadow -Iinclude -Itests/common -c tests/portability/header_c99.c)
arm-none-eabi-gcc -mcpu=cortex-m0plus -mthumb --specs=picolibc.specs "${c99[@]}" -o /dev/null
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard --specs=picolibc.specs \
    "${c99[@]}" -o /dev/null
riscv64-unknown-elf-gcc -march=rv32imc -mabi=ilp32 -isystem /usr/include/newlib "${c99[@]}" -o /dev/null
echo "header as C99: Cortex-M0+, Cortex-M4F, RV32IMC"
