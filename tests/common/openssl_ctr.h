// SPDX-License-Identifier: MIT
// OpenSSL's AES-128-CTR, an implementation independent of the library's, as
// the oracle for the providers. Link OpenSSL::Crypto to use it.
#ifndef OSTRELBLE_TEST_OPENSSL_CTR_H
#define OSTRELBLE_TEST_OPENSSL_CTR_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>

namespace testing_support {

// OpenSSL increments the whole 16-byte counter block big-endian, as
// SP 800-38A does. False when OpenSSL reports a failure.
inline bool openssl_aes128_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out,
                               size_t len)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    int  n  = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, counter) == 1 &&
              (len == 0 ||
               (EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(len)) == 1 && static_cast<size_t>(n) == len));
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

} // namespace testing_support

#endif
