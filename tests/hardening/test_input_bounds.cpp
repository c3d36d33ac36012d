// SPDX-License-Identifier: MIT
// Reads stay inside what the caller handed over: inputs are placed flush
// against an inaccessible page, so one byte too far is a fault in any build,
// with or without a sanitizer.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#if defined(__unix__) || defined(__APPLE__)
#  include <sys/mman.h>
#  include <unistd.h>
#  define OSTRELBLE_HAVE_GUARD_PAGES 1
#endif

#include "decode_filled.h"
#include "ostrelble.h"
#include "record_compare.h"
#include "reference_vectors.h"

namespace {

using testing_support::decode_filled;

#ifdef OSTRELBLE_HAVE_GUARD_PAGES

// One readable page followed by one that faults on any access.
class guarded_page {
public:
    guarded_page()
    {
        page_   = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~guarded_page()
    {
        if (base_ != nullptr)
            munmap(base_, 2 * page_);
    }
    guarded_page(const guarded_page &)            = delete;
    guarded_page &operator=(const guarded_page &) = delete;

    bool ok() const { return base_ != nullptr; }

    // Copies n bytes so that the last one is the last readable byte.
    uint8_t *flush_end(const void *src, size_t n)
    {
        uint8_t *dst = base_ + page_ - n;
        if (n != 0)
            memcpy(dst, src, n);
        return dst;
    }

private:
    uint8_t *base_ = nullptr;
    size_t   page_ = 0;
};

void expect_same_outcome(int code, const ostrelble_record_t &rec, int want_code, const ostrelble_record_t &want)
{
    EXPECT_EQ(code, want_code);
    if (code == OSTRELBLE_OK && want_code == OSTRELBLE_OK) {
        EXPECT_TRUE(testing_support::same_record(rec, want));
    }
}

// ostrelble_decrypt's outcome: code, length, record type, payload.
struct decrypted {
    int     code                           = 1;
    size_t  len                            = 0;
    uint8_t record_type                    = 0;
    uint8_t payload[OSTRELBLE_PAYLOAD_MAX] = {0};
};

decrypted decrypt(const uint8_t *data, size_t len, const uint8_t *key)
{
    decrypted d;
    d.code = ostrelble_decrypt(data, len, key, d.payload, &d.len, &d.record_type);
    return d;
}

void expect_same_decrypt(const decrypted &got, const decrypted &want)
{
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.len, want.len);
    EXPECT_EQ(got.record_type, want.record_type);
    EXPECT_EQ(0, memcmp(got.payload, want.payload, sizeof got.payload));
}

// Every cut of every reference advertisement, each ending at the guard, with
// the key ending at a guard of its own; decode, decrypt and both predicates.
TEST(InputBounds, NothingIsReadPastLenOrPastTheKey)
{
    guarded_page adv_page, key_page;
    ASSERT_TRUE(adv_page.ok() && key_page.ok());
    const uint8_t *key = key_page.flush_end(ref_key, 16);

    for (const ref_vector &ad : ref_vectors) {
        for (size_t len = 0; len <= sizeof ad.bytes; ++len) {
            SCOPED_TRACE(testing::Message() << ad.what << ", " << len << " bytes");
            ostrelble_record_t want, got;
            const int          want_code = decode_filled(ad.bytes, len, ref_key, &want);
            const uint8_t     *data      = adv_page.flush_end(ad.bytes, len);

            expect_same_outcome(decode_filled(data, len, key, &got), got, want_code, want);
            expect_same_decrypt(decrypt(data, len, key), decrypt(ad.bytes, len, ref_key));
            EXPECT_EQ(ostrelble_is_product_adv(data, len), ostrelble_is_product_adv(ad.bytes, len));
            EXPECT_EQ(ostrelble_key_matches(data, len, key), ostrelble_key_matches(ad.bytes, len, ref_key));
        }
    }
}

// However long the caller says the data is, decode and decrypt stop at offset 31.
TEST(InputBounds, NothingIsReadFromOffset31On)
{
    guarded_page page;
    ASSERT_TRUE(page.ok());
    const size_t claimed[] = {32, 41, 255, SIZE_MAX};
    for (const ref_vector &ad : ref_vectors) {
        ostrelble_record_t want, got;
        const int          want_code  = decode_filled(ad.bytes, sizeof ad.bytes, ref_key, &want);
        const decrypted    want_plain = decrypt(ad.bytes, sizeof ad.bytes, ref_key);
        const uint8_t     *data       = page.flush_end(ad.bytes, sizeof ad.bytes);
        for (size_t len : claimed) {
            SCOPED_TRACE(testing::Message() << ad.what << ", claimed " << len << " bytes");
            expect_same_outcome(decode_filled(data, len, ref_key, &got), got, want_code, want);
            expect_same_decrypt(decrypt(data, len, ref_key), want_plain);
        }
    }
}

// The key parser stops at the terminator, and never reads more than 33
// characters of a text that has none.
TEST(InputBounds, KeyTextIsReadUpToItsEndOr33Characters)
{
    guarded_page page;
    ASSERT_TRUE(page.ok());
    static const char digits[] = "00112233445566778899aabbccddeeff";
    uint8_t           key[16];

    EXPECT_TRUE(ostrelble_parse_key(reinterpret_cast<const char *>(page.flush_end(digits, 33)), key));
    EXPECT_EQ(key[15], 0xFF);
    EXPECT_FALSE(ostrelble_parse_key(reinterpret_cast<const char *>(page.flush_end("0a1b", 5)), key));
    EXPECT_FALSE(ostrelble_parse_key(reinterpret_cast<const char *>(page.flush_end("", 1)), key));

    char unterminated[33];
    memset(unterminated, 'a', sizeof unterminated);
    EXPECT_FALSE(
        ostrelble_parse_key(reinterpret_cast<const char *>(page.flush_end(unterminated, sizeof unterminated)), key));
}

// The advertising-data walker reads no byte past len, for every cut of a
// payload that holds ours behind other structures.
TEST(InputBounds, AdWalkReadsNothingPastLen)
{
    guarded_page page;
    ASSERT_TRUE(page.ok());
    uint8_t ad[31] = {0x02, 0x01, 0x06, 0x04, 0xFF, 0x4C, 0x00, 0x02};
    ad[8]          = 0x16; // type and 21 value bytes: to the end
    ad[9]          = 0xFF;
    ad[10]         = 0xE1;
    ad[11]         = 0x02;
    memcpy(ad + 12, ref_vectors[REF_SOLAR].bytes + 2, 19);
    for (size_t len = 0; len <= sizeof ad; ++len) {
        SCOPED_TRACE(testing::Message() << len << " bytes");
        const uint8_t *mfr = nullptr, *want_mfr = nullptr;
        size_t         n = 0, want_n = 0;
        const bool     want = ostrelble_find_mfr_data(ad, len, &want_mfr, &want_n);
        const uint8_t *data = page.flush_end(ad, len);
        EXPECT_EQ(ostrelble_find_mfr_data(data, len, &mfr, &n), want);
        EXPECT_EQ(want, len == sizeof ad); // our structure runs to the last byte
        if (want) {
            EXPECT_EQ(mfr - data, want_mfr - ad);
            EXPECT_EQ(n, want_n);
        }
    }
}

#else

TEST(InputBounds, NeedsGuardPages)
{
    GTEST_SKIP() << "no mmap/mprotect on this platform";
}

#endif

} // namespace
