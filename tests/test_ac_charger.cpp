// SPDX-License-Identifier: MIT
// The AC charger's 104-bit stream and the bit reader behind it.
#include <gtest/gtest.h>

#include "advertisement.h"
#include "float_bits.h"
#include "record_compare.h"

using namespace testing_support;

namespace {

// Packs raw field values into the 13-byte stream from a bit layout of its own, decodes the result
// as an advertisement and compares the floats that come back. The layout table feeds the packer,
// the loops and the failure messages, and measurement() maps the same index to the decoded member,
// so the order of the table, of the raw arrays and of measurement() must stay in step. Floats are
// mainly compared as bit patterns, which also lets a NaN be tested for equality.
struct field {
    const char *name;
    unsigned    first_bit, width;
};

// Stream order, least significant bit first.
constexpr field fields[] = {
    {"state", 0, 8},      {"error", 8, 8},      {"voltage1", 16, 13}, {"current1", 29, 11},   {"voltage2", 40, 13},
    {"current2", 53, 11}, {"voltage3", 64, 13}, {"current3", 77, 11}, {"temperature", 88, 7}, {"ac_current", 95, 9},
};

// Packs raw field values into 13 bytes, independently of the decoder.
bytes pack(const uint32_t raw[10])
{
    bytes p(13, 0);
    for (unsigned f = 0; f < 10; ++f)
        for (unsigned k = 0; k < fields[f].width; ++k)
            if ((raw[f] >> k) & 1u) {
                const unsigned bit = fields[f].first_bit + k;
                p[bit / 8]         = static_cast<uint8_t>(p[bit / 8] | (1u << (bit % 8)));
            }
    return p;
}

class AcCharger : public ::testing::Test {
protected:
    plaintext_scope plain;

    ostrelble_ac_charger_t decode_ok(const bytes &payload)
    {
        ostrelble_record_t rec;
        // EXPECT, not ASSERT: the fatal form returns without a value, which does not compile in a
        // function that returns a struct.
        EXPECT_EQ(decode_filled(make_adv(8, payload), &rec), OSTRELBLE_OK);
        EXPECT_EQ(rec.type, OSTRELBLE_DEV_AC_CHARGER);
        return rec.u.ac;
    }
};

const float *measurement(const ostrelble_ac_charger_t &v, unsigned f)
{
    const float *all[8] = {&v.voltage1, &v.current1, &v.voltage2,    &v.current2,
                           &v.voltage3, &v.current3, &v.temperature, &v.ac_current};
    return all[f - 2];
}

TEST_F(AcCharger, ReferencePayload)
{
    // The self-check's plaintext bytes.
    const ostrelble_ac_charger_t v = decode_ok(
        {0x04, 0x00, 0xA0, 0x85, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x4B, 0x06});
    EXPECT_EQ(v.state, OSTRELBLE_STATE_ABSORPTION);
    EXPECT_EQ(float_bits(v.voltage1), 0x41666666u); // 14.40
    EXPECT_EQ(float_bits(v.current1), 0x41200000u); // 10.0
    for (float nan_field : {v.voltage2, v.current2, v.voltage3, v.current3})
        EXPECT_EQ(float_bits(nan_field), quiet_nan_bits);
    EXPECT_EQ(float_bits(v.temperature), 0x420C0000u); // 35.0
    EXPECT_EQ(float_bits(v.ac_current), 0x3F99999Au);  // 1.2
}

// One set bit walked across the whole stream must land in exactly one field,
// at the right value bit: this pins the bit reader's order across bytes.
TEST_F(AcCharger, EveryStreamBitLandsInItsField)
{
    for (unsigned f = 0; f < 10; ++f) {
        for (unsigned k = 0; k < fields[f].width; ++k) {
            uint32_t raw[10]               = {0};
            raw[f]                         = 1u << k;
            const ostrelble_ac_charger_t v = decode_ok(pack(raw));
            SCOPED_TRACE(std::string(fields[f].name) + " bit " + std::to_string(k));
            EXPECT_EQ(v.state, f == 0 ? raw[0] : 0u);
            EXPECT_EQ(v.error, f == 1 ? raw[1] : 0u);
            for (unsigned m = 2; m < 10; ++m) {
                const float got      = *measurement(v, m);
                const float expected = m == 8 ? static_cast<float>(raw[m]) - 40.0f : static_cast<float>(raw[m]);
                if (m == 8) {
                    EXPECT_EQ(got, expected);
                } else { // back to the raw value: got / scale, rounded
                    EXPECT_EQ(static_cast<uint32_t>(got / (m % 2 == 0 ? 0.01f : 0.1f) + 0.5f), raw[m]);
                }
            }
        }
    }
}

TEST_F(AcCharger, SentinelsAndOneBelow)
{
    // voltage 0x1FFE -> 81.90 V, current 0x7FE -> 204.6 A, temperature 0x7E ->
    // 86 degC, ac_current 0x1FE -> 51.0 A.
    const uint32_t               below[10] = {1, 2, 0x1FFE, 0x7FE, 0x1FFE, 0x7FE, 0x1FFE, 0x7FE, 0x7E, 0x1FE};
    const ostrelble_ac_charger_t v         = decode_ok(pack(below));
    for (float volts : {v.voltage1, v.voltage2, v.voltage3})
        EXPECT_EQ(float_bits(volts), 0x42A3CCCDu);
    for (float amps : {v.current1, v.current2, v.current3})
        EXPECT_EQ(float_bits(amps), 0x434C999Au);
    EXPECT_EQ(float_bits(v.temperature), 0x42AC0000u);
    EXPECT_EQ(float_bits(v.ac_current), 0x424C0000u);

    // Each sentinel turns only its own field into NaN.
    for (unsigned f = 2; f < 10; ++f) {
        uint32_t raw[10]               = {1, 2, 100, 100, 100, 100, 100, 100, 50, 100};
        raw[f]                         = (1u << fields[f].width) - 1;
        const ostrelble_ac_charger_t s = decode_ok(pack(raw));
        for (unsigned m = 2; m < 10; ++m)
            EXPECT_EQ(float_bits(*measurement(s, m)) == quiet_nan_bits, m == f)
                << fields[f].name << " sentinel, field " << fields[m].name;
    }
}

TEST_F(AcCharger, AllOnesAndAllZeros)
{
    const ostrelble_ac_charger_t ones = decode_ok(bytes(13, 0xFF));
    // state and error have no sentinel: all ones is the plain value 255.
    EXPECT_EQ(ones.state, 255);
    EXPECT_EQ(ones.error, 255);
    for (unsigned m = 2; m < 10; ++m)
        EXPECT_EQ(float_bits(*measurement(ones, m)), quiet_nan_bits) << fields[m].name;

    const ostrelble_ac_charger_t zeros = decode_ok(bytes(13, 0));
    EXPECT_EQ(zeros.state, 0);
    EXPECT_EQ(zeros.error, 0);
    // 0xC2200000 is -40.0, raw zero less the offset. The others must be positive zero, as -0.0 has
    // its sign bit set.
    for (unsigned m = 2; m < 10; ++m)
        EXPECT_EQ(float_bits(*measurement(zeros, m)), m == 8 ? 0xC2200000u : 0u) << fields[m].name;
}

TEST_F(AcCharger, BytesBeyondThirteenChangeNothing)
{
    bytes                        p = {0x04, 0x00, 0xA0, 0x85, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x4B, 0x06};
    const ostrelble_ac_charger_t a = decode_ok(p);
    p.resize(21, 0xFF);
    const ostrelble_ac_charger_t b = decode_ok(p);
    EXPECT_TRUE(same_view(a, b));
}

} // namespace
