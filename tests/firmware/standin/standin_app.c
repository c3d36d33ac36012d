// SPDX-License-Identifier: MIT
/* Linked against the library as a framework's build made it: every
 * reference advertisement decodes through the built-in cipher and, where
 * the build has the mbedTLS adapter, through mbedTLS as well. */
#include <stdio.h>

#include "ostrelble.h"
#include "reference_vectors.h"
#if defined(STANDIN_WITH_MBEDTLS)
#  include "ostrelble_mbedtls.h"
#endif

static int decode_all(const char *through)
{
    int failures = 0;
    int i;
    for (i = 0; i < REF_COUNT; ++i) {
        ostrelble_record_t rec;
        const int          want = i == REF_KQ ? OSTRELBLE_ERR_UNSUPPORTED : OSTRELBLE_OK;
        const int          got  = ostrelble_decode(ref_vectors[i].bytes, sizeof ref_vectors[i].bytes, ref_key, &rec);
        if (got != want || (got == OSTRELBLE_OK && rec.model_id != ref_vectors[i].model_id)) {
            printf("%s: %s: got %d, wanted %d\n", through, ref_vectors[i].name, got, want);
            ++failures;
        }
    }
    printf("%s: %d reference advertisements, %d failures\n", through, REF_COUNT, failures);
    return failures;
}

int main(void)
{
    int failures = decode_all("built-in cipher");
#if defined(STANDIN_WITH_MBEDTLS)
    ostrelble_set_aes_ctr(ostrelble_mbedtls_aes_ctr, NULL);
    failures += decode_all("mbedTLS adapter");
#endif
    return failures == 0 ? 0 : 1;
}
