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
#include "reference_vectors.h"

#ifndef STACK_ANALYSED
#  error "STACK_ANALYSED: the footprint analysis' stack figure for this core"
#endif

enum { painted_bytes = 2048, libc_allowance = 32 };
static const uint32_t paint = 0xA5C3E187u;

static const int probed[3] = {REF_SOLAR, REF_BATMON, REF_ACCHARGER};

static uintptr_t stack_pointer(void)
{
    uintptr_t sp;
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    return sp;
}

int main(void)
{
    static ostrelble_record_t rec; /* off the stack: only the decode's own use counts */
    const uintptr_t           top = stack_pointer();
    volatile uint32_t *const  low = (volatile uint32_t *)(top - painted_bytes);
    volatile uint32_t        *p;
    unsigned                  i;
    int                       ok = 1;

    for (p = low; (uintptr_t)p < top; ++p)
        *p = paint;
    for (i = 0; i < 3; ++i)
        ok &= ostrelble_decode(ref_vectors[probed[i]].bytes, sizeof ref_vectors[0].bytes, ref_key, &rec) ==
              OSTRELBLE_OK;
    for (p = low; (uintptr_t)p < top && *p == paint; ++p)
        ;

    const unsigned used = (unsigned)(top - (uintptr_t)p);
    printf("stack of one ostrelble_decode: %u bytes measured, %u analysed\n", used, (unsigned)STACK_ANALYSED);
    if (!ok || used == 0 || used >= painted_bytes || used > STACK_ANALYSED + libc_allowance) {
        puts("stack probe: FAILED");
        return 1;
    }
    return 0;
}
