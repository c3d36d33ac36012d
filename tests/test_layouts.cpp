// SPDX-License-Identifier: MIT
// The byte-aligned payloads: solar charger, battery monitor, inverter family,
// DC-DC converter. Expected floats are IEEE-754 bit patterns worked out
// independently (single-precision products of the raw value and the float
// scale constant), so a division, a double or a fused multiply-add shows.
#include <gtest/gtest.h>

#include "advertisement.h"
#include "float_bits.h"
#include "record_compare.h"
#include "record_types.h"

using namespace testing_support;

namespace {

// Feeds hand-built payloads to the decoder and compares the fields it returns for solar, battery
// monitor, inverter and DC-DC records. Most tests go through decode_ok, which pads the payload,
// wraps it in an advertisement and returns the decoded record. The closing tests vary the payload
// length instead, to find where each layout becomes too short.
class Layouts : public ::testing::Test {
protected:
    // As a fixture member it is in force for the whole test, so payload bytes reach the decoders
    // exactly as written here.
    plaintext_scope plain;

    ostrelble_record_t decode_ok(uint8_t record_type, const bytes &payload)
    {
        const bytes        adv = make_adv(record_type, padded(payload));
        ostrelble_record_t rec;
        // EXPECT is needed because the ASSERT macros return without a value, which does not
        // compile in a function returning a record. After a failure the test goes on with the
        // record as it stands.
        EXPECT_EQ(decode_filled(adv, &rec), OSTRELBLE_OK);
        return rec;
    }
};

// Comparing bits lets a NaN equal itself and tells -0.0 from 0.0; a float comparison does neither.
#define EXPECT_BITS(value, bits) EXPECT_EQ(float_bits(value), static_cast<uint32_t>(bits))

// ---------------------------------------------------------------- solar ---

TEST_F(Layouts, SolarFieldsAndSigns)
{
    // state 3, error 7, 13.24 V, 5.4 A, yield 120 -> 1200 Wh, 340 W, load 51.0 A
    const ostrelble_record_t r = decode_ok(1, {3, 7, 0x2C, 0x05, 0x36, 0x00, 0x78, 0x00, 0x54, 0x01, 0xFE, 0x01});
    // Words are little-endian: 0x052C = 1324 hundredths of a volt, 0x0036 = 54 tenths of an
    // ampere, 0x0154 = 340 W and 0x01FE = 510 tenths of an ampere.
    EXPECT_EQ(r.type, OSTRELBLE_DEV_SOLAR_CHARGER);
    EXPECT_EQ(r.u.solar.state, 3);
    EXPECT_EQ(r.u.solar.error, 7);
    EXPECT_BITS(r.u.solar.battery_voltage, 0x4153D70A); // nearest float to 13.24
    EXPECT_BITS(r.u.solar.battery_current, 0x40ACCCCD); // 5.4
    EXPECT_EQ(r.u.solar.yield_today_wh, 1200u);
    EXPECT_BITS(r.u.solar.pv_power, 0x43AA0000);     // 340.0
    EXPECT_BITS(r.u.solar.load_current, 0x424C0000); // 51.0
}

TEST_F(Layouts, SolarExtremes)
{
    // -0.01 V, -3276.8 A, 655350 Wh, 65535 W
    const ostrelble_record_t r = decode_ok(1, {0, 0, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
    // The voltage word is signed, so 0xFFFF is -1 and gives -0.01 V.
    EXPECT_BITS(r.u.solar.battery_voltage, 0xBC23D70A);
    EXPECT_BITS(r.u.solar.battery_current, 0xC54CCCCD); // -3276.8
    // The raw 65535 counts units of 10 Wh. The product no longer fits in 16 bits, so the field
    // must be wider than the wire word.
    EXPECT_EQ(r.u.solar.yield_today_wh, 655350u);
    EXPECT_EQ(r.u.solar.pv_power, 65535.0f);
    EXPECT_BITS(r.u.solar.load_current, 0x00000000);
}

TEST_F(Layouts, SolarLoadCurrentUsesNineBits)
{
    const struct {
        uint8_t  lo, hi;
        uint32_t bits;
    } cases[] = {
        {0xFF, 0xFF, quiet_nan_bits}, // all ones: n/a
        {0xFF, 0x01, quiet_nan_bits}, // only the nine bits count
        {0x00, 0xFE, 0x00000000},     // bits 9-15 ignored: 0.0 A
        {0xFE, 0x01, 0x424C0000},     // one below the sentinel: 51.0 A
        {0x01, 0x00, 0x3DCCCCCD},     // 0.1 A
    };
    for (const auto &c : cases) {
        // The two bytes form a little-endian word of which the low nine bits count: 0x00, 0xFE is
        // 0xFE00, and masking with 0x1FF leaves 0.
        const ostrelble_record_t r = decode_ok(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.lo, c.hi});
        EXPECT_BITS(r.u.solar.load_current, c.bits) << int(c.lo) << "," << int(c.hi);
    }
}

// ------------------------------------------------------- battery monitor ---

// Bytes 8..14 from the four bit fields.
bytes batmon_payload(uint16_t aux_raw, unsigned aux_mode, int32_t current, uint32_t consumed, uint32_t soc,
                     uint8_t top_bits = 0)
{
    // Masking keeps the 22-bit two's complement form: -2500 becomes 0x3FF63C. With aux mode 2 it
    // is then spread over bytes 8 to 10 as 0xF2, 0xD8, 0xFF.
    const uint32_t cur = static_cast<uint32_t>(current) & 0x3FFFFFu;
    // The fixed part holds 600 minutes, 1280 hundredths of a volt and alarm 0x0005, each low byte
    // first, followed by the aux word.
    bytes          p   = {
                   0x58, 0x02, 0x00, 0x05, 0x05, 0x00, static_cast<uint8_t>(aux_raw & 0xFF), static_cast<uint8_t>(aux_raw >> 8)};
    p.push_back(static_cast<uint8_t>((aux_mode & 3u) | ((cur & 0x3Fu) << 2)));
    p.push_back(static_cast<uint8_t>(cur >> 6));
    p.push_back(static_cast<uint8_t>(cur >> 14));
    p.push_back(static_cast<uint8_t>(consumed));
    p.push_back(static_cast<uint8_t>(consumed >> 8));
    // Byte 13 is shared: the top four bits of consumed below, the low four of soc above. For 500
    // and 855 (0x357) it is 0x70, and byte 14 becomes 0x35.
    p.push_back(static_cast<uint8_t>(((consumed >> 16) & 0x0Fu) | ((soc & 0x0Fu) << 4)));
    p.push_back(static_cast<uint8_t>(((soc >> 4) & 0x3Fu) | (static_cast<unsigned>(top_bits) << 6)));
    return p;
}

TEST_F(Layouts, BatteryMonitorReference)
{
    const ostrelble_record_t r = decode_ok(2, batmon_payload(29815, 2, -2500, 500, 855));
    EXPECT_EQ(r.type, OSTRELBLE_DEV_BATTERY_MONITOR);
    EXPECT_EQ(r.u.batmon.remaining_minutes, 600);
    EXPECT_BITS(r.u.batmon.voltage, 0x414CCCCC); // 1280 * 0.01f = 12.7999992
    EXPECT_EQ(r.u.batmon.alarm, 0x0005);
    EXPECT_EQ(r.u.batmon.aux_mode, 2);
    // The aux word is in hundredths of a kelvin: 29815 is 298.15 K, less 273.15 gives 25.0
    // degrees.
    EXPECT_BITS(r.u.batmon.temperature, 0x41C80000); // 25.0
    EXPECT_BITS(r.u.batmon.aux_voltage, quiet_nan_bits);
    EXPECT_BITS(r.u.batmon.current, 0xC0200000);     // -2.5
    EXPECT_BITS(r.u.batmon.consumed_ah, 0xC2480000); // -50.0
    EXPECT_BITS(r.u.batmon.soc, 0x42AB0000);         // 85.5
}

TEST_F(Layouts, BatteryMonitorAuxModeChoosesTheField)
{
    const struct {
        unsigned mode;
        uint32_t temperature, aux_voltage;
    } cases[] = {
        {0, quiet_nan_bits, 0x43951333}, // 298.15 V
        {1, quiet_nan_bits, quiet_nan_bits},
        {2, 0x41C80000, quiet_nan_bits}, // 25.0 degC
        {3, quiet_nan_bits, quiet_nan_bits},
    };
    for (const auto &c : cases) {
        // The same raw word is used for all four modes, so only the mode decides whether it
        // becomes a temperature, a voltage or neither. A field that does not apply reads as NaN,
        // not 0.
        const ostrelble_record_t r = decode_ok(2, batmon_payload(29815, c.mode, 0, 0, 0));
        EXPECT_EQ(r.u.batmon.aux_mode, c.mode);
        EXPECT_BITS(r.u.batmon.temperature, c.temperature) << c.mode;
        EXPECT_BITS(r.u.batmon.aux_voltage, c.aux_voltage) << c.mode;
    }
}

TEST_F(Layouts, BatteryMonitorTemperatureRoundsTheProductFirst)
{
    // (814 * 0.01f) rounded, then minus 273.15f. A fused multiply-subtract or
    // extended precision gives 0xC3848147 instead.
    const ostrelble_record_t r = decode_ok(2, batmon_payload(814, 2, 0, 0, 0));
    EXPECT_BITS(r.u.batmon.temperature, 0xC3848148);
}

TEST_F(Layouts, BatteryMonitorCurrentIsTwentyTwoBitSigned)
{
    const struct {
        int32_t  raw;
        uint32_t bits;
    } cases[] = {
        {-2500, 0xC0200000},    // -2.5 A
        {-1, 0xBA83126F},       // all 22 bits set: -0.001 A
        {-2097152, 0xC503126F}, // bit 21 alone: -2097.152 A
        {2097151, 0x4503126B},  // largest positive
        {0, 0x00000000},
    };
    for (const auto &c : cases) {
        // Consumed and soc are zero here, so a current that took in bits from byte 11 onwards or
        // lost its sign bit would change the result.
        const ostrelble_record_t r = decode_ok(2, batmon_payload(0, 1, c.raw, 0, 0));
        EXPECT_BITS(r.u.batmon.current, c.bits) << c.raw;
        EXPECT_EQ(r.u.batmon.aux_mode, 1) << "the current does not spill into aux_mode";
    }
}

TEST_F(Layouts, BatteryMonitorConsumedAndSoc)
{
    const struct {
        uint32_t consumed, soc;
        uint32_t consumed_bits, soc_bits;
    } cases[] = {
        {500, 855, 0xC2480000, 0x42AB0000},       // -50.0 Ah, 85.5 %
        {0, 0, 0x80000000, 0x00000000},           // negative zero, 0 %
        {0xFFFFF, 0x3FF, 0xC7CCCCC0, 0x42CC999A}, // all ones: -104857.5 Ah, 102.3 %
    };
    for (const auto &c : cases) {
        // The current of -1 and top bits of 3 surround the two fields with ones, so a mask that is
        // too wide shows up even when both are 0.
        const ostrelble_record_t r = decode_ok(2, batmon_payload(0, 1, -1, c.consumed, c.soc, 3));
        // Consumed charge is reported as a negative number. Negating a float zero gives -0.0, bits
        // 0x80000000, and 0xFFFFF = 1048575 tenths gives -104857.5.
        EXPECT_BITS(r.u.batmon.consumed_ah, c.consumed_bits) << c.consumed;
        // The state of charge is not clamped: 0x3FF = 1023 tenths comes out as 102.3 %.
        EXPECT_BITS(r.u.batmon.soc, c.soc_bits) << c.soc;
        EXPECT_BITS(r.u.batmon.current, 0xBA83126F) << "neighbouring fields stay apart";
    }
}

TEST_F(Layouts, BatteryMonitorAllZeroPayload)
{
    const ostrelble_record_t r = decode_ok(2, bytes(15, 0));
    EXPECT_BITS(r.u.batmon.voltage, 0);
    EXPECT_BITS(r.u.batmon.current, 0);
    EXPECT_EQ(r.u.batmon.aux_mode, 0);
    // Aux mode 0 selects the voltage, so a raw 0 is a real reading of 0.0 V, while the temperature
    // stays NaN.
    EXPECT_BITS(r.u.batmon.aux_voltage, 0);
    EXPECT_BITS(r.u.batmon.temperature, quiet_nan_bits);
    EXPECT_BITS(r.u.batmon.consumed_ah, 0x80000000);
    // Negative zero still equals 0.0f, so callers that compare values instead of bits see an
    // ordinary zero.
    EXPECT_EQ(r.u.batmon.consumed_ah, 0.0f);
    EXPECT_BITS(r.u.batmon.soc, 0);
}

// -------------------------------------------------------------- inverter ---

TEST_F(Layouts, InverterFieldsAndSigns)
{
    const struct {
        const char *what;
        bytes       payload;
        uint32_t    voltage, current, power;
    } cases[] = {
        {"reference",
         {9, 0xEE, 0x1A, 0x0A, 0x2E, 0xFB, 0x1A, 0xFF, 0xFF, 0x08},
         0x41CEE147,
         0xC14570A4,
         0xC3660000}, // 25.86 V, -12.34 A, -230 W
        {"voltage unsigned",
         {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0x7F, 0},
         0x4423D666,
         0,
         0x4AFFFFFE}, // 655.35 V, 8388607 W
        {"most negative power",
         {0, 0, 0, 0, 0, 0x80, 0x00, 0x00, 0x80, 0},
         0,
         0xC3A3D70A,
         0xCB000000}, // -327.68 A, -8388608 W
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ostrelble_record_t r = decode_ok(3, c.payload);
        EXPECT_EQ(r.u.inverter.state, c.payload[0]);
        EXPECT_EQ(r.u.inverter.alarms, c.payload[9]);
        EXPECT_BITS(r.u.inverter.battery_voltage, c.voltage);
        // Signed 16 bits: 0x2E, 0xFB is 0xFB2E = -1234 hundredths, or -12.34 A.
        EXPECT_BITS(r.u.inverter.battery_current, c.current);
        // Power is a signed 24-bit number in bytes 6 to 8: 0x1A, 0xFF, 0xFF is 0xFFFF1A = -230. A
        // float holds every 24-bit value exactly, so both extremes survive unrounded.
        EXPECT_BITS(r.u.inverter.ac_power, c.power);
    }
}

TEST_F(Layouts, InverterIgnoresByteOne)
{
    bytes                    p = {9, 0x00, 0x1A, 0x0A, 0x2E, 0xFB, 0x1A, 0xFF, 0xFF, 0x08};
    const ostrelble_record_t a = decode_ok(3, p);
    p[1]                       = 0xFF;
    const ostrelble_record_t b = decode_ok(3, p);
    EXPECT_TRUE(same_record(a, b));
}

// ----------------------------------------------------------------- dc-dc ---

TEST_F(Layouts, DcdcWordsAreUnsignedHundredths)
{
    const struct {
        bytes    payload;
        uint32_t in, out, cur;
    } cases[] = {
        {{5, 2, 0xE2, 0x09, 0x33, 0x05, 0xFD, 0x02}, 0x41CA6666, 0x4154F5C2, 0x40F4CCCC},
        {{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x4423D666, 0x4423D666, 0x4423D666},
    };
    for (const auto &c : cases) {
        const ostrelble_record_t r = decode_ok(4, c.payload);
        EXPECT_EQ(r.u.dcdc.state, c.payload[0]);
        EXPECT_EQ(r.u.dcdc.error, c.payload[1]);
        // 0x09E2 = 2530 gives 25.30 V. In the second row 0xFFFF must read 655.35, unlike the solar
        // voltage, where the same word is -0.01.
        EXPECT_BITS(r.u.dcdc.input_voltage, c.in);
        // 1331 * 0.01f is 13.30999947, one float below the nearest to 13.31:
        // a division by 100 would give 0x4154F5C3.
        EXPECT_BITS(r.u.dcdc.output_voltage, c.out);
        EXPECT_BITS(r.u.dcdc.output_current, c.cur);
    }
}

// ---------------------------------------------------------------- lengths ---

// Decoders see the decrypted count: a cut advertisement is truncated, never
// decoded from zero padding.
TEST_F(Layouts, MinimumPayloadLengths)
{
    for (const record_type_row &c : decoded_record_types) {
        for (size_t n = 0; n <= 21; ++n) {
            // The payload is left unpadded so that n is the real decrypted count. Solar needs 12
            // bytes, so 11 is refused and 12 decodes.
            bytes              adv = make_adv(c.record_type, bytes(n, 0x11));
            ostrelble_record_t rec;
            const int          rc = decode_filled(adv, &rec);
            if (n < c.min_payload) {
                EXPECT_EQ(rc, OSTRELBLE_ERR_SHORT) << int(c.record_type) << " with " << n;
                EXPECT_TRUE(all_bytes_are(&rec, sizeof rec, 0xAA));
            } else {
                EXPECT_EQ(rc, OSTRELBLE_OK) << int(c.record_type) << " with " << n;
            }
        }
    }
}

TEST_F(Layouts, InverterAlarmsOnlyWhenReceived)
{
    const bytes nine = {9, 0, 0x1A, 0x0A, 0x2E, 0xFB, 0x1A, 0xFF, 0xFF};
    bytes       adv  = make_adv(3, nine);
    adv.push_back(0x08); // present in the buffer, but outside the length passed
    ostrelble_record_t rec;
    // 19 is the 10-byte header plus nine payload bytes. The alarm byte is the tenth, so the record
    // is still valid and the field reads 0, neither the fill nor the 0x08 lying just beyond.
    ASSERT_EQ(decode_filled(adv.data(), 19, test_key(), &rec), OSTRELBLE_OK);
    EXPECT_EQ(rec.u.inverter.alarms, 0);
    ASSERT_EQ(ostrelble_decode(adv.data(), 20, test_key(), &rec), OSTRELBLE_OK);
    EXPECT_EQ(rec.u.inverter.alarms, 0x08);
}

TEST_F(Layouts, StateWithoutEnumeratorIsKept)
{
    // The decoder passes the raw byte on without checking it against the known states; turning
    // such values into text is left to ostrelble_state_str.
    for (uint8_t state : {uint8_t{8}, uint8_t{10}, uint8_t{200}, uint8_t{255}}) {
        const ostrelble_record_t r = decode_ok(1, {state});
        EXPECT_EQ(r.u.solar.state, state);
    }
}

} // namespace
