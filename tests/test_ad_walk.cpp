// SPDX-License-Identifier: MIT
// ostrelble_find_mfr_data: which structure it picks out of raw advertising
// data, and when it refuses.
#include <gtest/gtest.h>

#include <string>

#include "advertisement.h"

namespace {

using testing_support::bytes;

// A manufacturer structure: length, 0xFF, company (little-endian), data.
bytes mfr_struct(uint16_t company, const bytes &data)
{
    // The length byte counts what follows it: the type, two company bytes and the data. Ten data
    // bytes give 13, and 14 bytes in all. Data must stay at or below 252 bytes for the length to
    // fit.
    bytes s{static_cast<uint8_t>(3 + data.size()), 0xFF, static_cast<uint8_t>(company & 0xFF),
            static_cast<uint8_t>(company >> 8)};
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const bytes flags{0x02, 0x01, 0x06};
const bytes name{0x05, 0x09, 'k', 'o', 'r', 'a'};
const bytes ours_data{0x10, 0x60, 0xA0, 0x00, 0x01, 0x34, 0x12, 0x3F, 0xAA, 0xBB};
const bytes ours            = mfr_struct(0x02E1, ours_data);
const bytes apple_like      = mfr_struct(0x004C, {0x02, 0x15, 0x01});
const bytes swapped_company = mfr_struct(0xE102, ours_data); // bytes 02 E1: not ours

struct walk_case {
    const char *what;
    bytes       ad;
    long        offset; // where *mfr must point (the company identifier), -1: false
};

TEST(AdWalk, FindsOursOrRefuses)
{
    // An offset is the sum of the structures before ours plus 2 for its length and type bytes.
    // After flags and name that is 3 + 6 + 2 = 11.
    const walk_case cases[] = {
        {"ours alone", ours, 2},
        {"ours first, then others", cat({ours, flags, name}), 2},
        {"ours last", cat({flags, name, ours}), 11},
        {"absent", cat({flags, name}), -1},
        {"other companies' 0xFF structures before ours", cat({apple_like, swapped_company, ours}), 7 + 14 + 2},
        {"only other companies", cat({flags, apple_like, swapped_company}), -1},
        {"company bytes in another AD type", cat({bytes{0x04, 0x16, 0xE1, 0x02, 0x10}, flags}), -1},
        {"empty", bytes{}, -1},
        {"a zero length ends the data before ours", cat({flags, bytes{0x00}, ours}), -1},
        {"zero padding after ours", cat({ours, bytes(8, 0x00)}), 2},
        {"length 1: a type without value, then ours", cat({bytes{0x01, 0xFF}, ours}), 4},
        {"0xFF with a one-byte company is not ours", cat({bytes{0x02, 0xFF, 0xE1}, ours}), 5},
        {"ours with nothing after the company", bytes{0x03, 0xFF, 0xE1, 0x02}, 2},
        {"a lone length byte", bytes{0x05}, -1},
        {"ours overrun by one byte", bytes(ours.begin(), ours.end() - 1), -1},
        {"another structure overrun by one byte", cat({flags, bytes{0x03, 0x09, 'a'}}), -1},
        {"an overrun after ours is not looked at", cat({ours, bytes{0x09, 0x09}}), 2},
        {"length 255 in a short buffer", cat({bytes{0xFF, 0xFF, 0xE1, 0x02}}), -1},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t  sentinel = 0;
        // Both outputs start with values the walk would not produce, so a write on refusal shows
        // up.
        const uint8_t *mfr      = &sentinel;
        size_t         mfr_len  = 12345;
        const bool     found    = ostrelble_find_mfr_data(c.ad.data(), c.ad.size(), &mfr, &mfr_len);
        // Fatal, because the checks below index with c.offset, which is -1 in the refused cases.
        ASSERT_EQ(found, c.offset >= 0);
        if (found) {
            EXPECT_EQ(mfr - c.ad.data(), c.offset);
            // The length byte sits two before the company and also counts the type byte, which the
            // result leaves out: 13 - 1 = 12 for ours.
            EXPECT_EQ(mfr_len, static_cast<size_t>(c.ad[c.offset - 2]) - 1);
            EXPECT_EQ(mfr[0], 0xE1);
            EXPECT_EQ(mfr[1], 0x02);
        } else {
            EXPECT_EQ(mfr, &sentinel); // nothing written on false
            EXPECT_EQ(mfr_len, 12345u);
        }
    }
}

TEST(AdWalk, FoundDataDecodes)
{
    const bytes    adv = testing_support::make_adv({}, bytes(12, 0x00));
    const bytes    ad  = cat({flags, mfr_struct(0x02E1, bytes(adv.begin() + 2, adv.end()))});
    const uint8_t *mfr = nullptr;
    size_t         n   = 0;
    ASSERT_TRUE(ostrelble_find_mfr_data(ad.data(), ad.size(), &mfr, &n));
    EXPECT_EQ(bytes(mfr, mfr + n), adv);
    EXPECT_TRUE(ostrelble_is_product_adv(mfr, n));
}

TEST(AdWalk, NullArgumentsAreRefused)
{
    const uint8_t *mfr = nullptr;
    size_t         n   = 0;
    // The length is not zero, so the refusal has to come from the null pointer and not from an
    // empty buffer.
    EXPECT_FALSE(ostrelble_find_mfr_data(nullptr, 31, &mfr, &n));
    EXPECT_FALSE(ostrelble_find_mfr_data(ours.data(), ours.size(), nullptr, &n));
    EXPECT_FALSE(ostrelble_find_mfr_data(ours.data(), ours.size(), &mfr, nullptr));
    // The last call had valid data and a valid mfr, yet must not write one output when the other
    // is missing.
    EXPECT_EQ(mfr, nullptr);
}

} // namespace
