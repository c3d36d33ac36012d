// SPDX-License-Identifier: MIT
// Key text parsing and the three display-name tables.
#include <gtest/gtest.h>

#include <string>

#include "advertisement.h"

namespace {

// Checks the parser that turns 32 hex digits into a 16-byte key, then the functions that map
// result codes, device types and charger states to display text. Key tests fill the output with
// this value first, so they can tell which bytes the parser wrote. The name tests walk past the
// ends and through the gaps of each table to pin the fallback text.
const uint8_t untouched = 0x5A;

struct key_fixture {
    uint8_t k[16];
    // The fill works as a marker because 0x5A is not among the key bytes that the tests here
    // expect from a parse.
    key_fixture() { memset(k, untouched, sizeof k); }
};

TEST(KeyText, AcceptsAnyCase)
{
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    for (const char *text :
         {"00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeeff", "00112233445566778899aAbBcCdDeEfF"}) {
        key_fixture f;
        ASSERT_TRUE(ostrelble_parse_key(text, f.k)) << text;
        EXPECT_EQ(0, memcmp(f.k, expected, 16)) << text;
    }
}

TEST(KeyText, RefusalsBeforeConversionWriteNothing)
{
    const std::string thirty_two(32, '0');
    const char       *refused[] = {
              nullptr,
              "",
              "12345678",                           // valid digits, a quarter of the length
              "0011223344556677889900112233445",    // 31
              "001122334455667788990011223344556",  // 33
              "00112233445566778899aabbccddeeff\n", // a trailing newline counts
              "0x112233445566778899aabbccddeeff",   // no prefix: 'x' is no digit
    };
    for (const char *text : refused) {
        key_fixture f;
        EXPECT_FALSE(ostrelble_parse_key(text, f.k)) << (text ? text : "(null)");
        // Null is tested first because strlen must not receive it. The 0x entry is exactly 32
        // characters long, so it passes the length check and fails during conversion; the promise
        // of no writes is not checked for it.
        if (text == nullptr || strlen(text) != 32) {
            EXPECT_TRUE(testing_support::all_bytes_are(f.k, 16, untouched));
        }
    }
}

// A bad pair stops the conversion: earlier pairs are written, the rest not.
TEST(KeyText, BadPairLeavesLaterBytesUntouched)
{
    // Most of these sit right beside a digit range: '/' and ':' around 0-9, '@' and 'G' around
    // A-F, '`' and 'g' around a-f. The last three are negative where char is signed, which would
    // trip a lookup indexed by plain char.
    const char bad_chars[] = {'g',
                              'z',
                              'G',
                              ' ',
                              ':',
                              '/',
                              '@',
                              '`',
                              static_cast<char>(0xC3),
                              static_cast<char>(0x80),
                              static_cast<char>(0xFF)};
    for (unsigned pair = 0; pair < 16; ++pair) {
        for (int half = 0; half < 2; ++half) {
            for (char bad : bad_chars) {
                std::string text                             = "0123456789abcdef0123456789abcdef";
                // half 0 spoils the high digit of the pair and half 1 the low one. For pair 3,
                // half 1 the bad character lands at index 7.
                text[2 * pair + static_cast<unsigned>(half)] = bad;
                key_fixture f;
                ASSERT_FALSE(ostrelble_parse_key(text.c_str(), f.k));
                for (unsigned i = 0; i < 16; ++i) {
                    // The digit at position n of the text has the value n % 16. Byte 9 comes from
                    // positions 18 and 19, digits 2 and 3, so it is 0x23.
                    const uint8_t parsed = static_cast<uint8_t>(((2 * i) % 16) * 16 + (2 * i + 1) % 16);
                    // With pair 3 bad, bytes 0 to 2 are 0x01, 0x23, 0x45 and bytes 3 to 15 keep
                    // the fill. The bad pair writes nothing, even when its high digit was valid.
                    EXPECT_EQ(f.k[i], i < pair ? parsed : untouched)
                        << "pair " << pair << " byte " << i << " char " << int(bad);
                }
            }
        }
    }
}

TEST(KeyText, NoDigitOutsideTheThreeRanges)
{
    // Every byte value in the first position; only 0-9, a-f, A-F pass.
    for (int c = 1; c < 256; ++c) {
        std::string text = "00112233445566778899aabbccddeeff";
        // The loop starts at 1 because a zero here would end the C string and test the length
        // instead of the digit.
        text[0]          = static_cast<char>(c);
        uint8_t    k[16];
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(ostrelble_parse_key(text.c_str(), k), digit) << c;
    }
}

TEST(DisplayNames, ResultCodes)
{
    // The extreme values matter for a table lookup: INT32_MIN has no positive counterpart in 32
    // bits, so negating it to form an index would overflow.
    const struct {
        int32_t     code;
        const char *text;
    } cases[] = {
        {0, "ok"},
        {OSTRELBLE_ERR_NOT_OSTREL, "not ostrel"},
        {OSTRELBLE_ERR_SHORT, "truncated"},
        {OSTRELBLE_ERR_NOT_PRODUCT, "not product adv"},
        {OSTRELBLE_ERR_KEY_MISMATCH, "key mismatch"},
        {OSTRELBLE_ERR_UNSUPPORTED, "unsupported type"},
        {OSTRELBLE_ERR_CRYPTO, "crypto error"},
        {1, "unknown error"},
        {-7, "unknown error"},
        {INT32_MIN, "unknown error"},
        {INT32_MAX, "unknown error"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ostrelble_strerror(c.code), c.text) << c.code;
}

TEST(DisplayNames, DeviceTypes)
{
    // The index is the device code. 14 is a gap inside the table and 16 lies just past the last
    // named code, 15; both must read "unknown".
    const char *names[17] = {"unknown",        "solar charger", "battery monitor", "inverter",        "dc-dc converter",
                             "lithium pack",   "inverter hx",   "kq device",       "ac charger",      "battery guard",
                             "kora smart bms", "combi hx",      "ph.bus",          "dc energy meter", "unknown",
                             "tessa xs",       "unknown"};
    for (uint32_t code = 0; code <= 16; ++code)
        EXPECT_STREQ(ostrelble_device_type_str(static_cast<ostrelble_device_type>(code)), names[code]) << code;
    EXPECT_STREQ(ostrelble_device_type_str(static_cast<ostrelble_device_type>(0xFFFFFFFFu)), "unknown");
    EXPECT_STREQ(ostrelble_device_type_str(OSTRELBLE_DEV_FORCE_32BIT), "unknown");
}

TEST(DisplayNames, States)
{
    const char *names[12] = {"off", "low", "fault", "bulk", "abs", "float", "store", "eq", "?", "invert", "?", "psu"};
    for (unsigned s = 0; s < 256; ++s) {
        // 252 is the one named state beyond the table, so its neighbours 251 and 253 must still
        // give "?". Codes 8 and 10 are gaps within it.
        const char *expected = s < 12 ? names[s] : s == 252 ? "ext" : "?";
        EXPECT_STREQ(ostrelble_state_str(static_cast<uint8_t>(s)), expected) << s;
    }
}

} // namespace
