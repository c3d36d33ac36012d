// SPDX-License-Identifier: MIT
// The default provider against OpenSSL's AES-128-CTR, an independent
// implementation, over random keys, edge counter blocks and lengths 0..100;
// and ostrelble_decrypt's payload against OpenSSL over the advertisement's
// own bytes.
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
        case 0: memset(ctr, 0xFF, 16); break; // wraps to all zero
        case 1:
            ctr[14] = 0x00;
            ctr[15] = 0xFF;
            break;                             // carries into byte 14
        case 2: memset(ctr + 2, 0, 14); break; // decode's shape: nonce, zeros
        default: break;                        // random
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

// The payload is AES-128-CTR of advertisement bytes 10 onwards (at most 21)
// under the key, with the counter block nonce low byte, nonce high byte and
// 14 zero bytes; the rest of the buffer is zero. Through the default
// provider and, where the CPU has one, the hardware provider.
TEST(DecryptVsOpenSsl, PayloadIsAesCtrOfTheAdvertisementBytes)
{
    testing_support::splitmix64 rng{0xDEC0DE0F0A1B2C3Dull};
    const ostrelble_aes_ctr_fn  hw = ostrelble_aes_ctr_hw();
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && hw == nullptr)
            break; // no AES instructions on this CPU
        ostrelble_set_aes_ctr(pass == 0 ? nullptr : hw, nullptr);
        SCOPED_TRACE(pass == 0 ? "default provider" : "hardware provider");
        for (int round = 0; round < 200; ++round) {
            uint8_t key[16], adv[40];
            rng.fill(key, 16);
            rng.fill(adv, sizeof adv);
            adv[0] = OSTRELBLE_COMPANY_ID & 0xFF;
            adv[1] = OSTRELBLE_COMPANY_ID >> 8;
            adv[2] = 0x10;
            adv[9] = key[0];
            if (round % 5 == 0)
                adv[7] = adv[8] = 0xFF;                                // the counter's low bytes at their top
            const size_t len   = 10 + static_cast<size_t>(round) % 31; // 10..40
            const size_t count = len - 10 > 21 ? 21 : len - 10;

            uint8_t counter[16]                     = {adv[7], adv[8]};
            uint8_t expected[OSTRELBLE_PAYLOAD_MAX] = {0};
            ASSERT_TRUE(openssl_aes128_ctr(key, counter, adv + 10, expected, count));

            uint8_t payload[OSTRELBLE_PAYLOAD_MAX];
            memset(payload, 0xAA, sizeof payload);
            size_t  got_len     = 0;
            uint8_t record_type = 0;
            ASSERT_EQ(ostrelble_decrypt(adv, len, key, payload, &got_len, &record_type), OSTRELBLE_OK);
            EXPECT_EQ(got_len, count) << "round " << round;
            EXPECT_EQ(record_type, adv[6]);
            EXPECT_EQ(0, memcmp(payload, expected, sizeof payload)) << "round " << round << " len " << len;
        }
    }
    ostrelble_set_aes_ctr(nullptr, nullptr);
}

} // namespace
