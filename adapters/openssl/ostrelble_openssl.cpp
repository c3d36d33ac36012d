// SPDX-License-Identifier: MIT
// AES-128-CTR through OpenSSL EVP. The seam may call this from many threads
// with one shared user pointer, so no EVP context is shared or kept: each
// call owns one from setup to free. The only thing kept is the cipher
// implementation itself (no key, no stream).
#include "ostrelble_openssl.h"

#include <limits.h>
#include <string.h>

#include <atomic>

#include <openssl/evp.h>

namespace {

// OpenSSL 3 looks the algorithm up again on every init given the legacy
// EVP_aes_128_ctr() (an implicit fetch, with locks); fetching it once halves
// the cost of a call. The fetched cipher lives as long as the process.
const EVP_CIPHER *aes_128_ctr()
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static std::atomic<EVP_CIPHER *> fetched{nullptr};
    EVP_CIPHER                      *cipher = fetched.load(std::memory_order_acquire);
    if (cipher != nullptr)
        return cipher;
    EVP_CIPHER *mine = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    if (mine == nullptr)
        return EVP_aes_128_ctr();
    if (fetched.compare_exchange_strong(cipher, mine, std::memory_order_acq_rel))
        return mine;
    EVP_CIPHER_free(mine); // another thread was first; cipher holds its copy
    return cipher;
#else
    return EVP_aes_128_ctr();
#endif
}

} // namespace

extern "C" int ostrelble_openssl_aes_ctr(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in,
                                         uint8_t *out, size_t len, void *user)
{
    (void)user;
    if (len == 0)
        return 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return -1;
    // EVP's counter mode increments all 16 bytes big-endian, as required.
    int ok = EVP_EncryptInit_ex(ctx, aes_128_ctr(), nullptr, key, counter);
    // EVP_EncryptUpdate takes an int length: feed huge inputs in pieces.
    while (ok == 1 && len != 0) {
        const size_t chunk = len > (INT_MAX & ~size_t{15}) ? (INT_MAX & ~size_t{15}) : len;
        int          n     = 0;
        ok                 = EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(chunk));
        in += chunk;
        out += chunk;
        len -= chunk;
    }
    EVP_CIPHER_CTX_free(ctx); // also clears the key schedule
    return ok == 1 ? 0 : -1;
}
