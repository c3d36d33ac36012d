// SPDX-License-Identifier: MIT
// ostrelble_decrypt: decode's header tests and cipher seam without the
// payload decoders. Same codes in the same order as decode, outputs written
// only on success, and the record type that decode puts in its record.
// (The payload against OpenSSL's AES-CTR: test_aes_openssl.cpp.)
#include <gtest/gtest.h>

#include <string.h>

#include "advertisement.h"
#include "header_cases.h"
#include "record_types.h"

using namespace testing_support;

namespace {

// Runs ostrelble_decrypt beside decode on the same advertisements and compares return codes,
// cipher calls and outputs. The fixture installs a host cipher that copies its input and records
// its arguments in the global log, so tests can see whether the cipher ran and on which buffers.
// Since that log and the installed cipher are shared state, the fixture resets both around each
// test. The later tests switch to the default provider for real decryption and check the result
// against decode or known plaintext.
constexpr uint8_t output_fill = 0xAA;

// ostrelble_decrypt's three outputs, pre-filled so a test sees what it wrote.
struct decrypted {
    uint8_t payload[OSTRELBLE_PAYLOAD_MAX];
    size_t  len         = 0xAAAA;
    uint8_t record_type = output_fill;
    int     rc          = 1;

    // The array takes its fill here; the other members have theirs as default initialisers.
    decrypted() { memset(payload, output_fill, sizeof payload); }

    bool untouched() const
    {
        return all_bytes_are(payload, sizeof payload, output_fill) && len == 0xAAAA && record_type == output_fill;
    }
};

decrypted decrypt(const uint8_t *data, size_t len, const uint8_t *key = test_key())
{
    decrypted d;
    // The result code is stored beside the outputs, so a caller can check that a refusal and
    // untouched outputs go together.
    d.rc = ostrelble_decrypt(data, len, key, d.payload, &d.len, &d.record_type);
    return d;
}

decrypted decrypt(const bytes &adv, const uint8_t *key = test_key())
{
    return decrypt(adv.data(), adv.size(), key);
}

// A host cipher that counts its calls, remembers what it was given and
// passes the ciphertext through (or fails).
struct cipher_log {
    int            calls = 0;
    const uint8_t *key   = nullptr;
    uint8_t        counter[16]{};
    const uint8_t *in     = nullptr;
    uint8_t       *out    = nullptr;
    size_t         len    = 0;
    void          *user   = nullptr;
    int            result = 0;
};
// Global, so the cipher can reach it without the user pointer, which stays free to be checked as
// an argument in its own right.
cipher_log logged;

int logging_cipher(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t len,
                   void *user)
{
    ++logged.calls;
    logged.key = key;
    memcpy(logged.counter, counter, 16);
    logged.in   = in;
    logged.out  = out;
    logged.len  = len;
    logged.user = user;
    if (len != 0)
        memcpy(out, in, len); // written even when failing: none of it may get out
    return logged.result;
}

class Decrypt : public ::testing::Test {
protected:
    int  user_token = 0;
    void SetUp() override
    {
        // Clears the calls and the failing result that an earlier test may have left.
        logged = cipher_log{};
        ostrelble_set_aes_ctr(logging_cipher, &user_token);
    }
    // The installed cipher outlives the fixture, and user_token does not. Null puts the default
    // provider back, which the tests without a fixture rely on.
    void TearDown() override { ostrelble_set_aes_ctr(nullptr, nullptr); }
};

TEST_F(Decrypt, HeaderTestsGiveDecodesCodesInDecodesOrder)
{
    for (const header_case &c : header_cases) {
        SCOPED_TRACE(c.what);
        bytes adv = make_adv(OSTRELBLE_DEV_SOLAR_CHARGER, padded({}));
        if (c.patch_at >= 0)
            adv[static_cast<size_t>(c.patch_at)] = c.patch_value;
        if (c.patch2_at >= 0)
            adv[static_cast<size_t>(c.patch2_at)] = c.patch2_value;

        logged.calls = 0;
        ostrelble_record_t rec;
        const int          decoded       = decode_filled(adv.data(), c.len, test_key(), &rec);
        const int          decode_cipher = logged.calls;

        logged.calls      = 0;
        const decrypted d = decrypt(adv.data(), c.len);
        EXPECT_EQ(d.rc, c.expected);
        EXPECT_EQ(logged.calls, decode_cipher) << "the cipher runs for decrypt exactly when for decode";
        if (c.expected != OSTRELBLE_OK) {
            EXPECT_EQ(d.rc, decoded);
            EXPECT_TRUE(d.untouched()) << "outputs written after " << ostrelble_strerror(d.rc);
            EXPECT_EQ(logged.calls, 0) << "no cipher work for a refused header";
        } else {
            // A passing header: decode decrypts too, then its decoder decides
            // (a 10-byte advertisement is too short for the solar layout).
            EXPECT_EQ(logged.calls, 1);
            EXPECT_EQ(decoded, c.len - 10 >= 12 ? OSTRELBLE_OK : OSTRELBLE_ERR_SHORT);
            EXPECT_EQ(d.len, c.len - 10);
            EXPECT_EQ(d.record_type, OSTRELBLE_DEV_SOLAR_CHARGER);
        }
    }
}

TEST_F(Decrypt, NullDataIsShortWhateverTheLength)
{
    // The largest length is included because a null pointer must be refused before the length is
    // believed.
    for (size_t len : {size_t{0}, size_t{10}, size_t{31}, SIZE_MAX}) {
        const decrypted d = decrypt(nullptr, len);
        EXPECT_EQ(d.rc, OSTRELBLE_ERR_SHORT);
        EXPECT_TRUE(d.untouched());
    }
    EXPECT_EQ(logged.calls, 0);
}

TEST_F(Decrypt, KeyReadOnlyOnceCompanyAndKindPass)
{
    // A null key is outside the contract, but shows that steps 1-3 do not touch it.
    bytes adv = make_adv(1, padded({}));
    // The patches add up: first only the kind is wrong, then the company as well, and the
    // company's code wins. Neither call may read the null key.
    adv[2]    = 0x01;
    EXPECT_EQ(decrypt(adv, nullptr).rc, OSTRELBLE_ERR_NOT_PRODUCT);
    adv[0] = 0x4C;
    EXPECT_EQ(decrypt(adv, nullptr).rc, OSTRELBLE_ERR_NOT_OSTREL);
}

TEST_F(Decrypt, CipherGetsWhatDecodeGivesIt)
{
    header_fields h;
    h.nonce         = 0xBEEF;
    h.record_type   = 7; // no decoder: decrypt still decrypts
    const bytes adv = make_adv(h, padded({0x11, 0x22, 0x33}));

    const decrypted d = decrypt(adv);
    ASSERT_EQ(d.rc, OSTRELBLE_OK);
    ASSERT_EQ(logged.calls, 1);
    EXPECT_EQ(logged.key, test_key());
    EXPECT_EQ(logged.in, adv.data() + 10);
    EXPECT_EQ(logged.len, 21u);
    EXPECT_EQ(logged.user, &user_token);
    EXPECT_EQ(logged.counter[0], 0xEF);
    EXPECT_EQ(logged.counter[1], 0xBE);
    EXPECT_TRUE(all_bytes_are(logged.counter + 2, 14, 0));
    // The cipher writes the library's own buffer, never the caller's.
    EXPECT_NE(logged.out, d.payload);
    const cipher_log via_decrypt = logged;

    logged = cipher_log{};
    ostrelble_record_t rec;
    EXPECT_EQ(decode_filled(adv, &rec), OSTRELBLE_ERR_UNSUPPORTED);
    ASSERT_EQ(logged.calls, 1);
    EXPECT_EQ(logged.key, via_decrypt.key);
    EXPECT_EQ(logged.in, via_decrypt.in);
    EXPECT_EQ(logged.len, via_decrypt.len);
    EXPECT_EQ(logged.user, via_decrypt.user);
    EXPECT_EQ(0, memcmp(logged.counter, via_decrypt.counter, 16));
}

TEST_F(Decrypt, CountIsLengthMinusTenCappedAt21AndTheRestIsZero)
{
    // The identity cipher hands the ciphertext through: payload = bytes 10.. .
    bytes adv = make_adv(3, {});
    // Forty bytes from C0 to E7 follow the header. None is zero, so the check for a zero tail
    // cannot be met by ciphertext that slipped through.
    for (uint8_t i = 0; i < 40; ++i)
        adv.push_back(static_cast<uint8_t>(0xC0 + i));
    for (size_t len = 10; len <= adv.size(); ++len) {
        SCOPED_TRACE(len);
        const decrypted d     = decrypt(adv.data(), len);
        // The count grows up to length 31, where it is 21, and stays there: length 35 has 25 bytes
        // after the header but still gives 21.
        const size_t    count = len - 10 > 21 ? 21 : len - 10;
        ASSERT_EQ(d.rc, OSTRELBLE_OK);
        EXPECT_EQ(d.len, count);
        EXPECT_EQ(logged.len, count);
        EXPECT_EQ(0, memcmp(d.payload, adv.data() + 10, count));
        EXPECT_TRUE(all_bytes_are(d.payload + count, sizeof d.payload - count, 0));
        EXPECT_EQ(d.record_type, 3);
    }
}

TEST_F(Decrypt, BytesFromOffset31OnChangeNothing)
{
    bytes           adv   = make_adv(2, padded({1, 2, 3, 4, 5}));
    const decrypted first = decrypt(adv);
    for (int i = 0; i < 30; ++i)
        adv.push_back(static_cast<uint8_t>(0x55 ^ i));
    const decrypted longer = decrypt(adv.data(), adv.size());
    const decrypted huge   = decrypt(adv.data(), SIZE_MAX);
    for (const decrypted *d : {&longer, &huge}) {
        EXPECT_EQ(d->rc, first.rc);
        EXPECT_EQ(d->len, first.len);
        EXPECT_EQ(d->record_type, first.record_type);
        EXPECT_EQ(0, memcmp(d->payload, first.payload, sizeof first.payload));
    }
}

TEST_F(Decrypt, FailingCipherIsCryptoErrorAndWritesNothing)
{
    logged.result = 1;
    for (unsigned type = 0; type < 256; ++type) {
        SCOPED_TRACE(type);
        const bytes        adv = make_adv(static_cast<uint8_t>(type), padded({0xFF, 0xFF}));
        ostrelble_record_t rec;
        EXPECT_EQ(decode_filled(adv, &rec), OSTRELBLE_ERR_CRYPTO);
        const decrypted d = decrypt(adv);
        EXPECT_EQ(d.rc, OSTRELBLE_ERR_CRYPTO);
        EXPECT_TRUE(d.untouched());
    }
}

TEST_F(Decrypt, AgreesWithDecodeOnEveryRecordTypeAndLength)
{
    ostrelble_set_aes_ctr(nullptr, nullptr); // the default provider, real decryption
    for (unsigned type = 0; type < 256; ++type) {
        for (size_t len = 10; len <= 31; ++len) {
            SCOPED_TRACE(::testing::Message() << "record type " << type << ", " << len << " bytes");
            bytes adv = make_adv(static_cast<uint8_t>(type), padded({}));
            for (size_t i = 10; i < adv.size(); ++i)
                adv[i] = static_cast<uint8_t>(type * 31u + i * 7u);
            ostrelble_record_t rec;
            const int          decoded = decode_filled(adv.data(), len, test_key(), &rec);
            const decrypted    d       = decrypt(adv.data(), len);
            ASSERT_EQ(d.rc, OSTRELBLE_OK);
            EXPECT_EQ(d.record_type, type);
            EXPECT_EQ(d.len, len - 10);

            const record_type_row row = record_type_row_of(static_cast<uint8_t>(type));
            if (row.family == 0)
                EXPECT_EQ(decoded, OSTRELBLE_ERR_UNSUPPORTED);
            else
                EXPECT_EQ(decoded, d.len < row.min_payload ? OSTRELBLE_ERR_SHORT : OSTRELBLE_OK);
            if (decoded == OSTRELBLE_OK) {
                EXPECT_EQ(rec.record_type, d.record_type);
                EXPECT_EQ(static_cast<uint32_t>(rec.type), row.family);
            }
        }
    }
}

TEST(DecryptReference, VectorsDecryptToTheirPlaintext)
{
    for (const ref_vector &v : ref_vectors) {
        SCOPED_TRACE(v.name);
        uint8_t payload[OSTRELBLE_PAYLOAD_MAX];
        memset(payload, 0xAA, sizeof payload);
        size_t  len         = 0;
        uint8_t record_type = 0;
        ASSERT_EQ(ostrelble_decrypt(v.bytes, sizeof v.bytes, ref_key, payload, &len, &record_type), OSTRELBLE_OK);
        EXPECT_EQ(len, 21u);
        EXPECT_EQ(record_type, v.record_type);
        EXPECT_EQ(0, memcmp(payload, v.plain, sizeof payload));

        ostrelble_record_t rec;
        if (ostrelble_decode(v.bytes, sizeof v.bytes, ref_key, &rec) == OSTRELBLE_OK) {
            EXPECT_EQ(rec.record_type, record_type);
        }
    }
}

TEST(DecryptReference, CompanyIdIsTheWireValue)
{
    // Checked at compile time, so a changed constant stops the build instead of failing a test
    // run.
    static_assert(OSTRELBLE_COMPANY_ID == 0x02E1, "company identifier");
    static_assert(OSTRELBLE_PAYLOAD_MAX == 21, "two AES blocks, cut to the advertisement");
    // The shift binds tighter than the OR, so the second byte is the high one: E1 02 on the wire
    // reads as 0x02E1.
    for (const ref_vector &v : ref_vectors)
        EXPECT_EQ(v.bytes[0] | v.bytes[1] << 8, OSTRELBLE_COMPANY_ID);
}

} // namespace
