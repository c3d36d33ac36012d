// SPDX-License-Identifier: MIT
/*
 * ostrelble over mbedTLS: an ostrelble_aes_ctr_fn that runs AES-128-CTR
 * through mbedtls_aes_crypt_ctr(), the cipher that embedded hosts (and their
 * hardware AES drivers) already carry. Link ostrelble::mbedtls (or
 * -lostrelble_mbedtls -lmbedcrypto).
 *
 *     #include "ostrelble_mbedtls.h"
 *     ostrelble_set_aes_ctr(ostrelble_mbedtls_aes_ctr, NULL);
 */
#ifndef OSTRELBLE_MBEDTLS_H
#define OSTRELBLE_MBEDTLS_H

#include "ostrelble.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * AES-128-CTR through mbedTLS, with the contract of ostrelble_aes_ctr_fn.
 * One-shot: the key schedule and the CTR stream state live on this call's
 * stack, so no call continues another's stream. Reentrant, no heap.
 * Ignores user; returns 0, or -1 when mbedTLS refuses the key.
 */
OSTRELBLE_API int ostrelble_mbedtls_aes_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in,
                                            uint8_t *out, size_t len, void *user);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OSTRELBLE_MBEDTLS_H */
