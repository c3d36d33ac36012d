// SPDX-License-Identifier: MIT
// The default provider against OpenSSL's AES-128-CTR, an independent
// implementation, over random keys, edge counter blocks and lengths 0..100.
#include <gtest/gtest.h>

#include <string.h>

#include "openssl_ctr.h"
#include "ostrelble.h"
#include "splitmix64.h"

namespace {

using testing_support::openssl_aes128_ctr;

TEST(DefaultProviderVsOpenSsl, RandomKeysEdgeCountersAllLengths)
{
    testing_support::splitmix64 rng{0x0123456789ABCDEFull};
    for (int round = 0; round < 24; ++round) {
        uint8_t key[16], ctr[16];
        rng.fill(key, 16);
        rng.fill(ctr, 16);
        switch (round % 4) {
        case 0: memset(ctr, 0xFF, 16); break;            // wraps to all zero
        case 1: ctr[14] = 0x00; ctr[15] = 0xFF; break;   // carries into byte 14
        case 2: memset(ctr + 2, 0, 14); break;           // decode's shape: nonce, zeros
        default: break;                                  // random
        }
        for (size_t len = 0; len <= 100; ++len) {
            uint8_t in[100], out[100], inplace[100], expected[100];
            rng.fill(in, len);
            ASSERT_TRUE(openssl_aes128_ctr(key, ctr, in, expected, len));
            ASSERT_EQ(ostrelble_aes_ctr_default(key, ctr, in, out, len, nullptr), 0);
            ASSERT_EQ(0, memcmp(out, expected, len)) << "round " << round << " len " << len;
            memcpy(inplace, in, len);
            ASSERT_EQ(ostrelble_aes_ctr_default(key, ctr, inplace, inplace, len, nullptr), 0);
            ASSERT_EQ(0, memcmp(inplace, expected, len)) << "in place, len " << len;
        }
    }
}

} // namespace
