// SPDX-License-Identifier: MIT
/* The firmware examples' decoding part (examples/firmware/scan_decode.c) on
 * a recorded scan: the reference advertisements, each wrapped as a scanner
 * delivers it (flags, a name, the manufacturer data), interleaved with
 * reports that are not for it: other companies, no manufacturer data, other
 * ostrel kinds, another device's key, a broken structure. Every report must
 * give exactly the expected result and line; the expected readings are the
 * self-check's, which the independent generator's plaintexts hold. Runs on
 * the host, the cross CPUs and the emulated boards; exit status 0 when all
 * holds, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include "reference_vectors.h"
#include "scan_decode.h"

enum { ad_max = 62 };

typedef struct report {
    uint8_t     ad[ad_max];
    size_t      len;
    scan_result want;
    const char *line; /* what SCAN_DECODED or SCAN_FAILED must write */
} report;

/* flags (LE general discoverable, no BR/EDR), a short name, then the
 * manufacturer-specific structure holding mfr[0..n). */
static size_t wrap(uint8_t *ad, const uint8_t *mfr, size_t n)
{
    static const uint8_t head[] = {0x02, 0x01, 0x06, 0x03, 0x08, 'o', 'b'};
    memcpy(ad, head, sizeof head);
    ad[sizeof head]     = (uint8_t)(n + 1);
    ad[sizeof head + 1] = 0xFF;
    memcpy(ad + sizeof head + 2, mfr, n);
    return sizeof head + 2 + n;
}

static void reference(report *r, int which, const char *line)
{
    r->len  = wrap(r->ad, ref_vectors[which].bytes, sizeof ref_vectors[which].bytes);
    r->want = which == REF_KQ ? SCAN_FAILED : SCAN_DECODED;
    r->line = line;
}

/* A report already in r->ad[0..len) that scan_decode must skip. */
static void skipped_report(report *r, size_t len)
{
    r->len  = len;
    r->want = SCAN_SKIPPED;
    r->line = NULL;
}

static void foreign(report *r, const uint8_t *ad, size_t len)
{
    if (len != 0)
        memcpy(r->ad, ad, len);
    skipped_report(r, len);
}

int main(void)
{
    /* Another company's beacon (company 0x004C), an advertisement with a
     * name only, and an ostrel structure whose length runs past the end. */
    static const uint8_t beacon[]    = {0x02, 0x01, 0x06, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xE2,
                                        0xC5, 0x6D, 0xB5, 0xDF, 0xFB, 0x48, 0xD2, 0xB0, 0x60, 0xD0,
                                        0xF5, 0xA7, 0x10, 0x96, 0xE0, 0x00, 0x01, 0x00, 0x02, 0xC5};
    static const uint8_t name_only[] = {0x02, 0x01, 0x06, 0x05, 0x09, 't', 'e', 's', 't'};
    report               reports[16];
    unsigned             n = 0, i, failures = 0, decoded = 0, failed = 0, skipped = 0;
    uint8_t              mfr[31];
    size_t               len;

    reference(&reports[n++], REF_SOLAR, "solar charger bulk 13.24 V 5.4 A 340 W yield 1200 Wh load n/a");
    foreign(&reports[n++], beacon, sizeof beacon);
    reference(&reports[n++], REF_BATMON, "battery monitor 12.80 V -2.500 A soc 85.5 % 25.00 C -50.0 Ah");
    foreign(&reports[n++], name_only, sizeof name_only);
    reference(&reports[n++], REF_INVERTER, "inverter invert 25.86 V -12.34 A -230 W");

    /* Ostrel, but not a product advertisement (byte 2 is not 0x10). */
    memcpy(mfr, ref_vectors[REF_SOLAR].bytes, sizeof mfr);
    mfr[2] = 0x11;
    skipped_report(&reports[n], wrap(reports[n].ad, mfr, sizeof mfr));
    ++n;

    reference(&reports[n++], REF_DCDC, "dc-dc converter float in 25.30 V out 13.31 V 7.65 A");

    /* Another device: its key-check byte is not this key's first byte. */
    memcpy(mfr, ref_vectors[REF_DCDC].bytes, sizeof mfr);
    mfr[9] = (uint8_t)(ref_key[0] ^ 0x01);
    skipped_report(&reports[n], wrap(reports[n].ad, mfr, sizeof mfr));
    ++n;

    reference(&reports[n++], REF_ACCHARGER, "ac charger abs 14.40 V 10.0 A 35 C ac 1.2 A");

    /* The manufacturer structure claims one byte more than the report holds. */
    len              = wrap(reports[n].ad, ref_vectors[REF_SOLAR].bytes, sizeof ref_vectors[REF_SOLAR].bytes);
    reports[n].ad[7] = (uint8_t)(reports[n].ad[7] + 1);
    skipped_report(&reports[n], len);
    ++n;

    reference(&reports[n++], REF_COMBIHX, "inverter ? 25.86 V 1.00 A 500 W");
    reference(&reports[n++], REF_KQ, "unsupported type: kq device");
    foreign(&reports[n++], NULL, 0);

    for (i = 0; i < n; ++i) {
        char              line[96];
        const scan_result got = scan_decode(reports[i].ad, reports[i].len, ref_key, strcpy(line, "-"), sizeof line);
        const int         ok  = got == reports[i].want &&
                       (reports[i].line == NULL ? strcmp(line, "-") == 0 : strcmp(line, reports[i].line) == 0);
        decoded += got == SCAN_DECODED;
        failed += got == SCAN_FAILED;
        skipped += got == SCAN_SKIPPED;
        printf("report %2u: %s %s\n", i,
               got == SCAN_DECODED  ? "decoded"
               : got == SCAN_FAILED ? "failed "
                                    : "skipped",
               got == SCAN_SKIPPED ? "" : line);
        if (!ok) {
            printf("  FAIL: wanted %s %s\n",
                   reports[i].want == SCAN_DECODED  ? "decoded"
                   : reports[i].want == SCAN_FAILED ? "failed"
                                                    : "skipped",
                   reports[i].line ? reports[i].line : "");
            ++failures;
        }
    }
    printf("scan replay: %u decoded, %u failed, %u skipped; %s\n", decoded, failed, skipped,
           failures == 0 ? "all as expected" : "MISMATCH");
    return failures == 0 ? 0 : 1;
}
