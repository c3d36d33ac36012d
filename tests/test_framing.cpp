// SPDX-License-Identifier: MIT
// Header tests, their order, the predicates and what decode hands the cipher.
#include <gtest/gtest.h>

#include "advertisement.h"
#include "header_cases.h"
#include "record_compare.h"

using namespace testing_support;

namespace {

// A recording host cipher: remembers its arguments, passes bytes through.
struct cipher_call {
    int            calls = 0;
    const uint8_t *key   = nullptr;
    // Held by value, whereas key and in stay pointers: tests compare those two by address to show
    // that the caller's own buffers are handed over.
    uint8_t        counter[16];
    const uint8_t *in     = nullptr;
    size_t         len    = 0;
    void          *user   = nullptr;
    int            result = 0;
};
cipher_call recorded;

int recording_cipher(const uint8_t key[16], const uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t len,
                     void *user)
{
    ++recorded.calls;
    recorded.key = key;
    memcpy(recorded.counter, counter, 16);
    recorded.in   = in;
    recorded.len  = len;
    recorded.user = user;
    if (recorded.result == 0 && len != 0)
        memcpy(out, in, len);
    return recorded.result;
}

class Framing : public ::testing::Test {
protected:
    int  user_token = 0;
    void SetUp() override
    {
        // Starting from a fresh value also puts result back to 0, so the cipher succeeds unless a
        // test says otherwise.
        recorded = cipher_call{};
        ostrelble_set_aes_ctr(recording_cipher, &user_token);
    }
    // The installed user pointer refers to a member of this fixture, which googletest destroys
    // after each test. Leaving it installed would keep a dangling pointer.
    void TearDown() override { ostrelble_set_aes_ctr(nullptr, nullptr); }
};

TEST_F(Framing, HeaderTestsRunInOrderAndAgreeWithPredicates)
{
    for (const header_case &c : header_cases) {
        SCOPED_TRACE(c.what);
        bytes adv = make_adv(1, padded({}));
        // A negative position means no patch. Two patches let a row break two header fields at
        // once, so the expected code shows which check comes first.
        if (c.patch_at >= 0)
            adv[static_cast<size_t>(c.patch_at)] = c.patch_value;
        if (c.patch2_at >= 0)
            adv[static_cast<size_t>(c.patch2_at)] = c.patch2_value;
        recorded.calls = 0;

        ostrelble_record_t rec;
        // A passing header shorter than the solar layout fails after it.
        const int decoded = decode_filled(adv.data(), c.len, test_key(), &rec);
        // The solar layout needs 12 bytes after the 10-byte header. With a good header, length 21
        // leaves 11 and is short, while 22 leaves 12 and passes. The subtraction is reached only
        // on rows whose header is expected to pass.
        EXPECT_EQ(decoded, c.expected == OSTRELBLE_OK && c.len - 10 < 12 ? OSTRELBLE_ERR_SHORT : c.expected);
        EXPECT_EQ(ostrelble_is_product_adv(adv.data(), c.len), c.product);
        EXPECT_EQ(ostrelble_key_matches(adv.data(), c.len, test_key()), c.matches);
        if (c.expected != OSTRELBLE_OK) {
            EXPECT_EQ(recorded.calls, 0) << "header refusals cost no decryption";
        }
        // Tests the actual result, not c.expected, so that rows with a good header but a short
        // payload are also checked for an untouched record.
        if (decoded != OSTRELBLE_OK) {
            EXPECT_TRUE(all_bytes_are(&rec, sizeof rec, 0xAA));
        }
    }
}

TEST_F(Framing, NullDataIsShortAndNeitherPredicateHolds)
{
    ostrelble_record_t rec;
    // 31 is a full-length advertisement, so only the null pointer can cause this refusal.
    EXPECT_EQ(ostrelble_decode(nullptr, 31, test_key(), &rec), OSTRELBLE_ERR_SHORT);
    EXPECT_FALSE(ostrelble_is_product_adv(nullptr, 31));
    EXPECT_FALSE(ostrelble_key_matches(nullptr, 31, test_key()));
}

TEST_F(Framing, PredicatesDoNotReadTheKeyUnlessTheHeaderIsProduct)
{
    // A null key is fine as long as the header already fails.
    const bytes adv = {0x4C, 0x00, 0x10, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(ostrelble_key_matches(adv.data(), adv.size(), nullptr));
}

TEST_F(Framing, CipherGetsKeyCounterPayloadAndUser)
{
    header_fields h;
    h.nonce                = 0x1234;
    const bytes        adv = make_adv(h, padded({3}));
    ostrelble_record_t rec;
    ASSERT_EQ(ostrelble_decode(adv.data(), adv.size(), test_key(), &rec), OSTRELBLE_OK);

    ASSERT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.key, test_key()) << "the caller's key pointer, not a copy";
    const uint8_t counter[16] = {0x34, 0x12};
    EXPECT_EQ(0, memcmp(recorded.counter, counter, 16));
    // The payload starts right after the 10-byte header and is read straight from the caller's
    // buffer. A 31-byte advertisement therefore leaves the 21 bytes expected below.
    EXPECT_EQ(recorded.in, adv.data() + 10);
    EXPECT_EQ(recorded.len, 21u);
    EXPECT_EQ(recorded.user, &user_token);
}

TEST_F(Framing, CounterBlockAndNonceFromWireBytes)
{
    struct {
        uint8_t  lo, hi;
        uint16_t nonce;
    } const cases[] = {{0x34, 0x12, 0x1234}, {0xFF, 0xFF, 0xFFFF}, {0x00, 0x00, 0x0000}, {0x01, 0x80, 0x8001}};
    for (const auto &c : cases) {
        bytes adv = make_adv(1, padded({}));
        // The nonce sits at offsets 7 and 8, low byte first: 0x01, 0x80 reads as 0x8001. The same
        // two bytes open the counter block in wire order.
        adv[7]    = c.lo;
        adv[8]    = c.hi;
        ostrelble_record_t rec;
        ASSERT_EQ(ostrelble_decode(adv.data(), adv.size(), test_key(), &rec), OSTRELBLE_OK);
        EXPECT_EQ(rec.nonce, c.nonce);
        EXPECT_EQ(recorded.counter[0], c.lo);
        EXPECT_EQ(recorded.counter[1], c.hi);
        for (int i = 2; i < 16; ++i)
            EXPECT_EQ(recorded.counter[i], 0) << "byte " << i;
    }
}

TEST_F(Framing, HeaderFieldsAreCopiedUnsigned)
{
    header_fields h;
    // These values have their top bit set. Read through a signed type, 0xC3 would come back as -61
    // and the comparison below would fail.
    h.model_id             = 0xA060;
    h.readout_type         = 0xC3;
    h.record_type          = 0x01;
    h.nonce                = 0xFFFF;
    const bytes        adv = make_adv(h, padded({}));
    ostrelble_record_t rec;
    ASSERT_EQ(ostrelble_decode(adv.data(), adv.size(), test_key(), &rec), OSTRELBLE_OK);
    EXPECT_EQ(rec.model_id, 0xA060u);
    EXPECT_EQ(rec.readout_type, 0xC3u);
    EXPECT_EQ(rec.record_type, 1u);
    EXPECT_EQ(rec.nonce, 0xFFFFu);
}

TEST_F(Framing, DecryptedCountIsLengthMinusTenCappedAt21)
{
    const struct {
        size_t len, count;
    } cases[] = {{10, 0}, {11, 1}, {22, 12}, {30, 20}, {31, 21}, {32, 21}, {200, 21}};
    for (const auto &c : cases) {
        // 190 payload bytes plus the 10-byte header make 200, the longest length in the table, so
        // no case claims more bytes than the buffer holds.
        bytes adv      = make_adv(3, bytes(190, 0x11));
        recorded.calls = 0;
        ostrelble_record_t rec;
        // The return code is ignored on purpose: the shortest lengths fail in the decoder, but
        // only after the cipher call checked here.
        ostrelble_decode(adv.data(), c.len, test_key(), &rec);
        EXPECT_EQ(recorded.calls, 1) << c.len;
        EXPECT_EQ(recorded.len, c.count) << c.len;
    }
}

TEST_F(Framing, BytesFromOffset31OnChangeNothing)
{
    bytes              adv = make_adv(2, padded({0x58, 0x02, 0x00, 0x05}));
    ostrelble_record_t first, longer;
    ASSERT_EQ(decode_filled(adv, &first), OSTRELBLE_OK);
    // The padded advertisement ends at offset 30, so the added 0xEE bytes begin exactly where the
    // decoder must stop reading.
    adv.resize(64, 0xEE);
    ASSERT_EQ(decode_filled(adv, &longer), OSTRELBLE_OK);
    EXPECT_TRUE(same_record(first, longer));
}

TEST_F(Framing, ExactlyTenBytesCallsTheCipherWithNothingAndIsTruncated)
{
    const bytes        adv = make_adv(3, {});
    ostrelble_record_t rec;
    EXPECT_EQ(decode_filled(adv, &rec), OSTRELBLE_ERR_SHORT);
    // The zero-length payload is refused by the decoder's length check, not by the header, so the
    // cipher still runs once. This is why the recording cipher skips its copy when len is 0.
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.len, 0u);
    EXPECT_TRUE(all_bytes_are(&rec, sizeof rec, 0xAA));
}

TEST_F(Framing, KeyRightOnlyInItsFirstByteDecodesToNoise)
{
    ostrelble_set_aes_ctr(nullptr, nullptr); // real decryption
    uint8_t wrong[16];
    memcpy(wrong, test_key(), 16);
    // Only the last key byte changes, so the match below shows that the key check does not look at
    // it.
    wrong[15]       = static_cast<uint8_t>(~wrong[15]);
    const bytes adv = make_adv(1, padded({3, 0, 0x2C, 0x05}));
    EXPECT_TRUE(ostrelble_key_matches(adv.data(), adv.size(), wrong));
    ostrelble_record_t rec;
    // CTR mode carries no authentication, so a wrong key yields noise instead of an error. The
    // solar decoder takes any bytes of sufficient length, hence OK; the field values are not
    // checked.
    EXPECT_EQ(ostrelble_decode(adv.data(), adv.size(), wrong, &rec), OSTRELBLE_OK);
}

} // namespace
