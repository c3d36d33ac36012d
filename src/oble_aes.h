// SPDX-License-Identifier: MIT
/*
 * The AES-128 engine behind the default provider: forward cipher only
 * (FIPS-197, 10 rounds) and counter mode (NIST SP 800-38A). Private to the
 * library; hosts reach it through ostrelble_aes_ctr_default().
 *
 * Two variants of the cipher, chosen when the library is compiled:
 * OSTRELBLE_AES_COMPACT=1 the byte-oriented one (oble_aes_compact.cpp),
 * smallest in flash and stack, round keys derived block by block;
 * OSTRELBLE_AES_COMPACT=0 the word-oriented one (oble_aes_word.cpp), about
 * twice as fast, with the whole key schedule kept. Left undefined, a build
 * that optimises for size (-Os, -Oz) gets the compact one.
 */
#ifndef OBLE_AES_H
#define OBLE_AES_H

#include <stddef.h>
#include <stdint.h>

#if defined(OSTRELBLE_AES_COMPACT)
#  define OBLE_AES_COMPACT (OSTRELBLE_AES_COMPACT + 0 != 0)
#elif defined(__OPTIMIZE_SIZE__)
#  define OBLE_AES_COMPACT 1
#else
#  define OBLE_AES_COMPACT 0
#endif

/* Plain value type: the key (schedule) and the next counter block. */
struct oble_aes_ctx {
#if OBLE_AES_COMPACT
    uint8_t key[16]; /* round key 0; the others are derived per block  */
#else
    uint8_t round_key[176]; /* w[0]..w[43]; round key r is bytes 16r..16r+15 */
#endif
    uint8_t iv[16]; /* big-endian 128-bit counter of the next block  */
};

/* FIPS-197 SubBytes table, shared by both variants. */
extern const uint8_t oble_aes_sbox[256];

/* Takes the key into ctx (the word variant expands it) and copies the
 * counter block into ctx->iv. */
void oble_aes_init_ctx_iv(oble_aes_ctx *ctx, const uint8_t key[16], const uint8_t iv[16]);

/* out = AES_key(in) with ctx's key (in and out may be the same block);
 * the variant's own part. */
void oble_aes_encrypt_block(const oble_aes_ctx *ctx, const uint8_t in[16], uint8_t out[16]);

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
