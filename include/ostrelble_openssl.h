// SPDX-License-Identifier: MIT
/*
 * ostrelble over OpenSSL's libcrypto: an ostrelble_aes_ctr_fn that runs
 * AES-128-CTR through EVP, so hosts with OpenSSL get its AES-NI/ARMv8 code.
 * Link ostrelble::openssl (or -lostrelble_openssl -lcrypto).
 *
 *     #include "ostrelble_openssl.h"
 *     ostrelble_set_aes_ctr(ostrelble_openssl_aes_ctr, NULL);
 */
#ifndef OSTRELBLE_OPENSSL_H
#define OSTRELBLE_OPENSSL_H

#include "ostrelble.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * AES-128-CTR through OpenSSL EVP, with the contract of ostrelble_aes_ctr_fn.
 * Reentrant: every call sets up and frees its own EVP context (libcrypto
 * allocates); only the fetched cipher implementation is kept, never a key or
 * a stream. Ignores user; returns 0, or -1 when libcrypto fails.
 */
OSTRELBLE_API int ostrelble_openssl_aes_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in,
                                            uint8_t *out, size_t len, void *user);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OSTRELBLE_OPENSSL_H */
