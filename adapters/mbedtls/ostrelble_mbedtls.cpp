// SPDX-License-Identifier: MIT
// AES-128-CTR through mbedTLS. mbedtls_aes_crypt_ctr() carries its stream
// (offset, counter, leftover keystream) between calls; this wrapper gives it
// fresh copies on the stack every time, so it is a stateless one-shot like
// the library's own provider, and the caller's counter block stays unchanged.
#include "ostrelble_mbedtls.h"

#include <string.h>

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>

extern "C" int ostrelble_mbedtls_aes_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in,
                                         uint8_t *out, size_t len, void *user)
{
    (void)user;
    if (len == 0)
        return 0;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int rc = mbedtls_aes_setkey_enc(&aes, key, 128);
    if (rc == 0) {
        unsigned char nonce_counter[16];
        unsigned char stream_block[16];
        size_t        offset = 0; // start at a fresh keystream block
        memcpy(nonce_counter, counter, 16);
        rc = mbedtls_aes_crypt_ctr(&aes, len, &offset, nonce_counter, stream_block, in, out);
        mbedtls_platform_zeroize(stream_block, sizeof stream_block);
    }
    mbedtls_aes_free(&aes); // zeroes the schedule
    return rc == 0 ? 0 : -1;
}
