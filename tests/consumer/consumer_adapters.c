// SPDX-License-Identifier: MIT
/* Decodes the solar reference through each installed cipher adapter. */
#include <stdio.h>

#include <ostrelble.h>
#if defined(WITH_OPENSSL)
#  include <ostrelble_openssl.h>
#endif
#if defined(WITH_MBEDTLS)
#  include <ostrelble_mbedtls.h>
#endif

/* Its own copy, so the program builds from docs/library.md's commands alone;
 * scripts/make_reference_vectors.py keeps it equal to the tests' one. */
// clang-format off
// --- reference vectors: begin (scripts/make_reference_vectors.py) ---
static const char    key_hex[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
static const uint8_t adv[31] = {
    0xe1, 0x02, 0x10, 0x60, 0xa0, 0x00, 0x01, 0x34, 0x12, 0x3f,
    0x80, 0x4e, 0xef, 0x55, 0x20, 0x4b, 0x16, 0x11, 0x2e, 0xc7,
    0xce, 0xc5, 0x75, 0x02, 0xb5, 0xb7, 0x5b, 0x9d, 0x59, 0x19, 0x46,
};
// --- reference vectors: end ---
// clang-format on

static int check(const char *name, ostrelble_aes_ctr_fn fn)
{
    uint8_t            key[16];
    ostrelble_record_t rec;
    ostrelble_set_aes_ctr(fn, NULL);
    if (!ostrelble_parse_key(key_hex, key) || ostrelble_decode(adv, sizeof adv, key, &rec) != OSTRELBLE_OK ||
        rec.u.solar.yield_today_wh != 1200) {
        printf("consumer: %s adapter failed\n", name);
        return 1;
    }
    printf("consumer: %s adapter ok\n", name);
    return 0;
}

int main(void)
{
    int failed = 0;
#if defined(WITH_OPENSSL)
    failed |= check("openssl", ostrelble_openssl_aes_ctr);
#endif
#if defined(WITH_MBEDTLS)
    failed |= check("mbedtls", ostrelble_mbedtls_aes_ctr);
#endif
    return failed;
}
