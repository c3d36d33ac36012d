// SPDX-License-Identifier: MIT
// The record's shape, what a failed decode leaves and what a good one clears.
#include <gtest/gtest.h>

#include <stddef.h>

#include "advertisement.h"
#include "float_bits.h"
#include "record_types.h"

using namespace testing_support;

namespace {

// Field order and widths are part of the ABI that C callers compile against.
static_assert(sizeof(ostrelble_device_type) == 4, "type is 32 bits");
static_assert(offsetof(ostrelble_record_t, type) == 0, "");
// Comparing with < fixes the order of the fields but leaves room for alignment padding between
// them.
static_assert(offsetof(ostrelble_record_t, record_type) < offsetof(ostrelble_record_t, model_id), "");
static_assert(offsetof(ostrelble_record_t, model_id) < offsetof(ostrelble_record_t, readout_type), "");
static_assert(offsetof(ostrelble_record_t, readout_type) < offsetof(ostrelble_record_t, nonce), "");
static_assert(offsetof(ostrelble_record_t, nonce) < offsetof(ostrelble_record_t, u), "");
static_assert(sizeof(ostrelble_solar_t) == 24 && sizeof(ostrelble_batmon_t) == 32 &&
                  sizeof(ostrelble_inverter_t) == 16 && sizeof(ostrelble_dcdc_t) == 16 &&
                  sizeof(ostrelble_ac_charger_t) == 36,
              "views as declared, no surprise padding");
// The 36-byte AC charger view is the largest listed above, which leaves 12 bytes for the header
// fields and their padding.
static_assert(sizeof(ostrelble_record_t) == 48, "");

struct failing_case {
    const char *what;
    bytes       adv;
    // Kept apart from adv.size() so that a row can pass fewer bytes than it holds, such as 9, one
    // less than the header needs.
    size_t      len;
};

TEST(Record, FailedDecodeLeavesEveryByte)
{
    plaintext_scope plain;
    // Record type 7 has a display name but no decoder, so this advertisement gets through the
    // header checks and is refused later.
    bytes           kq      = make_adv(7, padded({}));
    bytes           foreign = make_adv(1, padded({}));
    foreign[0]              = 0x4C;
    foreign[1]              = 0x00;
    bytes kind              = make_adv(1, padded({}));
    kind[2]                 = 0x01;
    bytes keycheck          = make_adv(1, padded({}));
    // Byte 9 is compared with the key. Flipping all its bits guarantees a mismatch whatever the
    // test key is.
    keycheck[9] ^= 0xFF;
    const failing_case cases[] = {
        {"short header", make_adv(1, padded({})), 9}, {"foreign company", foreign, 31},
        {"not a product advertisement", kind, 31},    {"key mismatch", keycheck, 31},
        {"unsupported record type", kq, 31},          {"payload too short", make_adv(2, bytes(14, 0)), 24},
    };
    // The battery monitor row has 14 payload bytes, one below its 15, so it fails only inside the
    // decoder. Refusals at either stage must leave the record alone.
    for (const failing_case &c : cases) {
        ostrelble_record_t rec;
        EXPECT_NE(decode_filled(c.adv.data(), c.len, test_key(), &rec), OSTRELBLE_OK) << c.what;
        EXPECT_TRUE(untouched(rec)) << c.what;
    }
}

TEST(Record, SuccessClearsEverythingOutsideTheView)
{
    plaintext_scope plain;
    for (const record_type_row &c : decoded_record_types) {
        ostrelble_record_t rec;
        // All-ones payload: every field of the view is non-zero or NaN.
        ASSERT_EQ(decode_filled(make_adv(c.record_type, bytes(21, 0xFF)), &rec), OSTRELBLE_OK);
        const uint8_t *u = reinterpret_cast<const uint8_t *>(&rec.u);
        // For the 24-byte solar view this covers the last 12 of the union's 36 bytes. The record
        // held 0xAA before the call, so zeros here prove that they were written.
        EXPECT_TRUE(all_bytes_are(u + c.view_size, sizeof rec.u - c.view_size, 0))
            << "record type " << int(c.record_type);
        // Padding inside the header is zero as well: the record is copied whole.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(&rec)[offsetof(ostrelble_record_t, record_type) + 1], 0);
    }
    // After a DC-DC decode the AC view's tail fields read 0.0.
    ostrelble_record_t rec;
    ASSERT_EQ(decode_filled(make_adv(4, bytes(21, 0xFF)), &rec), OSTRELBLE_OK);
    // The DC-DC view takes only 16 bytes and these fields lie beyond it, so they are 0.0 although
    // every payload bit was set.
    EXPECT_EQ(float_bits(rec.u.ac.temperature), 0u);
    EXPECT_EQ(float_bits(rec.u.ac.ac_current), 0u);
}

TEST(Record, NotAvailableIsTheQuietNanPattern)
{
    plaintext_scope    plain;
    ostrelble_record_t rec;
    ASSERT_EQ(decode_filled(make_adv(8, bytes(21, 0xFF)), &rec), OSTRELBLE_OK);
    // All ones on the wire stands for a missing value. The pattern is compared as bits because a
    // NaN never equals itself.
    EXPECT_EQ(float_bits(rec.u.ac.voltage1), quiet_nan_bits);
    ASSERT_EQ(decode_filled(make_adv(1, bytes(21, 0xFF)), &rec), OSTRELBLE_OK);
    // The load current has its own nine-bit sentinel, 0x1FF, yet must yield the same NaN pattern
    // as the AC charger voltage.
    EXPECT_EQ(float_bits(rec.u.solar.load_current), quiet_nan_bits);
}

} // namespace
