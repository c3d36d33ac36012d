// SPDX-License-Identifier: MIT
/* Measures on the board what the footprint analysis computes from the
 * compiler's frame sizes: the stack one ostrelble_decode takes through the
 * built-in cipher. The stack below main's frame is painted, three reference
 * advertisements (the byte-aligned, the bit-packed and the sign-extending
 * decoders) are decoded, and the deepest overwritten word gives the bytes
 * used. Passes when that is at most the analysed figure plus what the C
 * library's memcpy and memset may push (the analysis leaves them out). */
#include <stdint.h>
#include <stdio.h>

#include "ostrelble.h"

#ifndef STACK_ANALYSED
#  error "STACK_ANALYSED: the footprint analysis' stack figure for this core"
#endif

enum { painted_bytes = 2048, libc_allowance = 32 };
static const uint32_t paint = 0xA5C3E187u;

static const uint8_t key[16] = {
    0x3f, 0x7a, 0x1c, 0x9e, 0x5b, 0x2d, 0x80, 0x46, 0xf1, 0xe3, 0xa5, 0xc7, 0x09, 0x2b, 0x4d, 0x6e,
};
static const uint8_t ads[3][31] = {
    { 0xe1, 0x02, 0x10, 0x60, 0xa0, 0x00, 0x01, 0x34, 0x12, 0x3f, 0x80, 0x4e, 0xef, 0x55, 0x20, 0x4b,
      0x16, 0x11, 0x2e, 0xc7, 0xce, 0xc5, 0x75, 0x02, 0xb5, 0xb7, 0x5b, 0x9d, 0x59, 0x19, 0x46 },
    { 0xe1, 0x02, 0x10, 0x89, 0xa3, 0x00, 0x02, 0xef, 0xbe, 0x3f, 0x56, 0x0e, 0x60, 0x2e, 0xa0, 0x93,
      0xbc, 0x83, 0xd7, 0x2b, 0xc7, 0xec, 0x5c, 0xca, 0xd3, 0xb7, 0xd9, 0x96, 0x7c, 0x1e, 0x3d },
    { 0xe1, 0x02, 0x10, 0x39, 0xa3, 0x00, 0x08, 0xc8, 0x00, 0x3f, 0x60, 0x22, 0xcc, 0x81, 0x11, 0x19,
      0x84, 0xb2, 0x2a, 0xb4, 0x20, 0x2a, 0xa6, 0x41, 0x54, 0x85, 0x39, 0x03, 0x35, 0xbc, 0xe7 },
};

static uintptr_t stack_pointer(void)
{
    uintptr_t sp;
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    return sp;
}

int main(void)
{
    static ostrelble_record_t rec; /* off the stack: only the decode's own use counts */
    const uintptr_t top = stack_pointer();
    volatile uint32_t *const low = (volatile uint32_t *)(top - painted_bytes);
    volatile uint32_t *p;
    unsigned i;
    int ok = 1;

    for (p = low; (uintptr_t)p < top; ++p)
        *p = paint;
    for (i = 0; i < 3; ++i)
        ok &= ostrelble_decode(ads[i], sizeof ads[i], key, &rec) == OSTRELBLE_OK;
    for (p = low; (uintptr_t)p < top && *p == paint; ++p)
        ;

    const unsigned used = (unsigned)(top - (uintptr_t)p);
    printf("stack of one ostrelble_decode: %u bytes measured, %u analysed\n", used,
           (unsigned)STACK_ANALYSED);
    if (!ok || used == 0 || used >= painted_bytes || used > STACK_ANALYSED + libc_allowance) {
        puts("stack probe: FAILED");
        return 1;
    }
    return 0;
}
