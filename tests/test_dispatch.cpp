// SPDX-License-Identifier: MIT
// Record type -> decoder, over every byte value, and the cipher seam.
#include <gtest/gtest.h>

#include "advertisement.h"
#include "float_bits.h"
#include "record_types.h"

using namespace testing_support;

namespace {

// Decodes one advertisement for each possible record type byte, checking the returned record and
// how the replaceable AES-CTR function is used. The stub ciphers report through these file-level
// variables: counting_cipher passes bytes through, while failing_cipher refuses. A test installs a
// stub, decodes, then compares the count. The installed function outlives a single test, so the
// fixture restores the default after each one.
int   cipher_calls;
void *last_user;

int counting_cipher(const uint8_t *, const uint8_t *, const uint8_t *in, uint8_t *out, size_t len, void *user)
{
    ++cipher_calls;
    last_user = user;
    if (len != 0)
        memcpy(out, in, len);
    return 0;
}

int failing_cipher(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, size_t, void *)
{
    ++cipher_calls;
    // A nonzero return means failure. The value 7 must not reach the caller as it is: the decoder
    // reports OSTRELBLE_ERR_CRYPTO instead.
    return 7;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { cipher_calls = 0; }
    void TearDown() override { ostrelble_set_aes_ctr(nullptr, nullptr); }
};

TEST_F(Dispatch, EveryRecordTypeHasItsRow)
{
    ostrelble_set_aes_ctr(counting_cipher, nullptr);
    for (unsigned rt = 0; rt < 256; ++rt) {
        SCOPED_TRACE(rt);
        const bytes        adv = make_adv(static_cast<uint8_t>(rt), padded({9, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        ostrelble_record_t rec;
        // SetUp zeroes the count only once per test, so it is cleared here to check for exactly
        // one call per record type.
        cipher_calls = 0;
        const int rc = decode_filled(adv, &rec);
        EXPECT_EQ(cipher_calls, 1) << "unsupported types are still decrypted";
        const uint32_t family = record_type_row_of(static_cast<uint8_t>(rt)).family;
        // Family 0 marks a type without a decoder. The refusal must leave the 0xAA fill intact,
        // which shows that nothing was written to the caller's record.
        if (family == 0) {
            EXPECT_EQ(rc, OSTRELBLE_ERR_UNSUPPORTED);
            EXPECT_TRUE(all_bytes_are(&rec, sizeof rec, 0xAA));
        } else {
            ASSERT_EQ(rc, OSTRELBLE_OK);
            EXPECT_EQ(static_cast<uint32_t>(rec.type), family);
            EXPECT_EQ(rec.record_type, rt) << "record_type keeps the advertised byte";
        }
    }
}

TEST_F(Dispatch, InverterFamilyRecordTypesFillTheInverterView)
{
    ostrelble_set_aes_ctr(counting_cipher, nullptr);
    for (uint8_t rt : {uint8_t{3}, uint8_t{6}, uint8_t{11}, uint8_t{12}}) {
        const bytes        adv = make_adv(rt, padded({9, 0, 0x1A, 0x0A}));
        ostrelble_record_t rec;
        ASSERT_EQ(decode_filled(adv, &rec), OSTRELBLE_OK);
        EXPECT_EQ(rec.type, OSTRELBLE_DEV_INVERTER);
        EXPECT_EQ(rec.record_type, rt);
        EXPECT_EQ(rec.u.inverter.state, 9);
        // The voltage is little-endian at payload bytes 2 and 3: 0x1A, 0x0A gives 0x0A1A = 2586,
        // scaled by 0.01f. Comparing bits also pins the rounding.
        EXPECT_EQ(float_bits(rec.u.inverter.battery_voltage), float_bits(2586.0f * 0.01f));
    }
}

TEST_F(Dispatch, FailingCipherIsCryptoErrorForEveryRecordType)
{
    ostrelble_set_aes_ctr(failing_cipher, nullptr);
    for (unsigned rt = 0; rt < 256; ++rt) {
        const bytes        adv = make_adv(static_cast<uint8_t>(rt), padded({}));
        ostrelble_record_t rec;
        // Types without a decoder give this error too, because decryption comes before the type is
        // looked up.
        EXPECT_EQ(decode_filled(adv, &rec), OSTRELBLE_ERR_CRYPTO) << rt;
        EXPECT_TRUE(all_bytes_are(&rec, sizeof rec, 0xAA));
    }
}

TEST_F(Dispatch, NullFunctionRestoresTheDefaultWithNullUser)
{
    int token = 0;
    ostrelble_set_aes_ctr(counting_cipher, &token);
    const bytes        adv = make_adv(1, padded({3}));
    ostrelble_record_t via_host, via_default;
    ASSERT_EQ(decode_filled(adv, &via_host), OSTRELBLE_OK);
    EXPECT_EQ(cipher_calls, 1);
    EXPECT_EQ(last_user, &token);

    ostrelble_set_aes_ctr(nullptr, &token);
    ASSERT_EQ(decode_filled(adv, &via_default), OSTRELBLE_OK);
    EXPECT_EQ(cipher_calls, 1) << "the host function is no longer called";

    // Through the default provider the payload is really decrypted, so the
    // state byte differs from the pass-through result with overwhelming odds;
    // compare with the provider called by hand instead.
    uint8_t counter[16] = {0x34, 0x12};
    uint8_t plain[21];
    ASSERT_EQ(ostrelble_aes_ctr_default(test_key(), counter, adv.data() + 10, plain, 21, nullptr), 0);
    EXPECT_EQ(via_default.u.solar.state, plain[0]);
}

} // namespace
