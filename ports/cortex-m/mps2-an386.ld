/* SPDX-License-Identifier: MIT */
/* MPS2 with the AN386 image (Cortex-M4F), as qemu-system-arm -M mps2-an386
 * models it: code memory at 0, SRAM at 0x20000000. The firmware is given a
 * microcontroller's share of them: 256 KiB of flash, 64 KiB of RAM. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}
INCLUDE cortex-m-sections.ld
