// SPDX-License-Identifier: MIT
// The default provider against OpenSSL's AES-128-CTR, an independent
// implementation, over random keys, edge counter blocks and lengths 0..100.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string.h>

#include <vector>

#include "ostrelble.h"

namespace {

// splitmix64: deterministic, so a failure reproduces.
uint64_t next(uint64_t &s)
{
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void fill(uint64_t &s, uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(next(s));
}

std::vector<uint8_t> openssl_ctr(const uint8_t key[16], const uint8_t ctr[16], const uint8_t *in, size_t len)
{
    std::vector<uint8_t> out(len + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key, ctr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &n, in, static_cast<int>(len)), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(c);
    out.resize(len);
    return out;
}

TEST(DefaultProviderVsOpenSsl, RandomKeysEdgeCountersAllLengths)
{
    uint64_t seed = 0x0123456789ABCDEFull;
    for (int round = 0; round < 24; ++round) {
        uint8_t key[16], ctr[16];
        fill(seed, key, 16);
        fill(seed, ctr, 16);
        switch (round % 4) {
        case 0: memset(ctr, 0xFF, 16); break;            // wraps to all zero
        case 1: ctr[14] = 0x00; ctr[15] = 0xFF; break;   // carries into byte 14
        case 2: memset(ctr + 2, 0, 14); break;           // decode's shape: nonce, zeros
        default: break;                                  // random
        }
        for (size_t len = 0; len <= 100; ++len) {
            uint8_t in[100], out[100], inplace[100];
            fill(seed, in, len);
            const std::vector<uint8_t> expected = openssl_ctr(key, ctr, in, len);
            ASSERT_EQ(ostrelble_aes_ctr_default(key, ctr, in, out, len, nullptr), 0);
            ASSERT_EQ(0, memcmp(out, expected.data(), len)) << "round " << round << " len " << len;
            memcpy(inplace, in, len);
            ASSERT_EQ(ostrelble_aes_ctr_default(key, ctr, inplace, inplace, len, nullptr), 0);
            ASSERT_EQ(0, memcmp(inplace, expected.data(), len)) << "in place, len " << len;
        }
    }
}

} // namespace
