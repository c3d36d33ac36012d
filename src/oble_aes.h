// SPDX-License-Identifier: MIT
/*
 * The AES-128 engine behind the default provider: forward cipher only
 * (FIPS-197, 10 rounds) and counter mode (NIST SP 800-38A). Private to the
 * library; hosts reach it through ostrelble_aes_ctr_default().
 */
#ifndef OBLE_AES_H
#define OBLE_AES_H

#include <stddef.h>
#include <stdint.h>

/* Plain value type: the key schedule and the next counter block. */
struct oble_aes_ctx {
    uint8_t round_key[176]; /* w[0]..w[43]; round key r is bytes 16r..16r+15 */
    uint8_t iv[16];         /* big-endian 128-bit counter of the next block  */
};

/* Expands key into ctx->round_key and copies the counter block into ctx->iv. */
void oble_aes_init_ctx_iv(oble_aes_ctx *ctx, const uint8_t key[16], const uint8_t iv[16]);

/* XORs buf[0..len) in place with the keystream that starts at ctx->iv and
 * advances ctx->iv by one per block begun. Every call starts a fresh block. */
void oble_aes_ctr_xcrypt(oble_aes_ctx *ctx, uint8_t *buf, size_t len);

/* Adds one to a 16-byte big-endian counter block; all-FF wraps to zero.
 * The CTR step shared by the software engine and the hardware paths. */
inline void oble_ctr_increment(uint8_t ctr[16])
{
    for (int i = 15; i >= 0; --i)
        if (++ctr[i] != 0)
            return;
}

/* Clears memory that held key material in a way the optimiser keeps. */
void oble_wipe(void *p, size_t len);

#endif /* OBLE_AES_H */
