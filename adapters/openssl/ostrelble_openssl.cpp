// AES-128-CTR through OpenSSL EVP. The seam may call this from many threads
// with one shared user pointer, so no EVP context is shared or kept: each
// call owns one from setup to free.
#include "ostrelble_openssl.h"

#include <limits.h>
#include <string.h>

#include <openssl/evp.h>

extern "C" int ostrelble_openssl_aes_ctr(const uint8_t  key[16],
                                         const uint8_t  counter[16],
                                         const uint8_t *in,
                                         uint8_t       *out,
                                         size_t         len,
                                         void          *user)
{
    (void)user;
    if (len == 0)
        return 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return -1;
    // EVP's counter mode increments all 16 bytes big-endian, as required.
    int ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, counter);
    // EVP_EncryptUpdate takes an int length: feed huge inputs in pieces.
    while (ok == 1 && len != 0) {
        const size_t chunk = len > (INT_MAX & ~size_t{15}) ? (INT_MAX & ~size_t{15}) : len;
        int          n     = 0;
        ok = EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(chunk));
        in += chunk;
        out += chunk;
        len -= chunk;
    }
    EVP_CIPHER_CTX_free(ctx); // also clears the key schedule
    return ok == 1 ? 0 : -1;
}
