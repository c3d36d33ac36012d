// SPDX-License-Identifier: MIT
// Self-check: expectations against a built-in key and seven reference
// advertisements, all decoded through the built-in AES provider. Prints a
// FAIL line per broken expectation, then one summary line; exit 0 or 1.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ostrelble.h"

namespace {

int32_t failures = 0;

// The FAIL line names the file without its directory, so the output does
// not depend on where the tree was checked out.
const char *base_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// CHECK and CHECK_DECRYPTED each stringize their own argument: handed on to
// another macro first, it would be expanded (picolibc's isnan, say) before
// being printed.
#define CHECK_AS(expr, text)                                           \
  do {                                                                 \
    if (!(expr)) {                                                     \
      printf("FAIL %s:%d: %s\n", base_name(__FILE__), __LINE__, text); \
      ++failures;                                                      \
    }                                                                  \
  } while (0)

#define CHECK(expr) CHECK_AS(expr, #expr)

// An expectation that holds only once a decryption has worked: a decode that
// must succeed or reach its payload checks, or a reading of its record. It
// behaves as CHECK; tests/selfcheck/run_selfcheck.py tells the two apart to
// predict which fail when the cipher does.
#define CHECK_DECRYPTED(expr) CHECK_AS(expr, #expr)

// Within half a hundredth: the decoders multiply by 0.01f, which can sit a
// float step away from the literal.
int feq(float a, float b)
{
    float d = a - b;
    if (d < 0.0f)
        d = -d;
    return d < 0.005f;
}

// A failed decode must leave the record alone, so fill it with a pattern
// that no expectation accepts.
int decode(const uint8_t *data, size_t len, const uint8_t key[16], ostrelble_record_t *rec)
{
    memset(rec, 0xAA, sizeof *rec);
    return ostrelble_decode(data, len, key, rec);
}

// clang-format off
// --- reference vectors: begin (scripts/make_reference_vectors.py) ---
static const char VEC_KEY_HEX[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
static const uint8_t VEC_SOLAR[31] = {
    0xe1, 0x02, 0x10, 0x60, 0xa0, 0x00, 0x01, 0x34, 0x12, 0x3f,
    0x80, 0x4e, 0xef, 0x55, 0x20, 0x4b, 0x16, 0x11, 0x2e, 0xc7,
    0xce, 0xc5, 0x75, 0x02, 0xb5, 0xb7, 0x5b, 0x9d, 0x59, 0x19, 0x46,
};
static const uint8_t VEC_BATMON[31] = {
    0xe1, 0x02, 0x10, 0x89, 0xa3, 0x00, 0x02, 0xef, 0xbe, 0x3f,
    0x56, 0x0e, 0x60, 0x2e, 0xa0, 0x93, 0xbc, 0x83, 0xd7, 0x2b,
    0xc7, 0xec, 0x5c, 0xca, 0xd3, 0xb7, 0xd9, 0x96, 0x7c, 0x1e, 0x3d,
};
static const uint8_t VEC_INVERTER[31] = {
    0xe1, 0x02, 0x10, 0xfa, 0xa2, 0x00, 0x03, 0x01, 0x00, 0x3f,
    0x12, 0xe9, 0x1f, 0xb2, 0x2a, 0xf8, 0xc5, 0x10, 0xf2, 0x91,
    0x98, 0x71, 0x73, 0x37, 0x8d, 0xbe, 0xde, 0xb0, 0x16, 0x07, 0x22,
};
static const uint8_t VEC_DCDC[31] = {
    0xe1, 0x02, 0x10, 0xc0, 0xa3, 0x00, 0x04, 0xff, 0xff, 0x3f,
    0xd7, 0x72, 0xaf, 0x17, 0xc3, 0x39, 0x58, 0xe1, 0x6a, 0x5e,
    0xec, 0x83, 0x04, 0xc2, 0x2c, 0x2a, 0xf5, 0x02, 0x2a, 0xc0, 0x68,
};
static const uint8_t VEC_ACCHARGER[31] = {
    0xe1, 0x02, 0x10, 0x39, 0xa3, 0x00, 0x08, 0xc8, 0x00, 0x3f,
    0x60, 0x22, 0xcc, 0x81, 0x11, 0x19, 0x84, 0xb2, 0x2a, 0xb4,
    0x20, 0x2a, 0xa6, 0x41, 0x54, 0x85, 0x39, 0x03, 0x35, 0xbc, 0xe7,
};
static const uint8_t VEC_COMBIHX[31] = {
    0xe1, 0x02, 0x10, 0x12, 0xa5, 0x00, 0x0b, 0x42, 0x00, 0x3f,
    0x5e, 0xcd, 0x8a, 0x2c, 0x54, 0xa5, 0x53, 0x0a, 0xf6, 0x9c,
    0x3e, 0x3a, 0xb6, 0x89, 0x68, 0x7f, 0xf0, 0x93, 0xf7, 0xaf, 0x1d,
};
static const uint8_t VEC_KQ[31] = {
    0xe1, 0x02, 0x10, 0x00, 0xa1, 0x00, 0x07, 0x07, 0x00, 0x3f,
    0x2a, 0x83, 0x27, 0xe8, 0xd3, 0x34, 0x6b, 0x97, 0x67, 0x04,
    0x47, 0x25, 0xd0, 0x14, 0x93, 0xda, 0xdb, 0x45, 0xdc, 0xb8, 0x5c,
};
// --- reference vectors: end ---
// clang-format on

} // namespace

int main()
{
    uint8_t            key[16] = {0};
    ostrelble_record_t rec;
    memset(&rec, 0, sizeof rec);

    CHECK(ostrelble_parse_key(VEC_KEY_HEX, key));
    CHECK(ostrelble_is_product_adv(VEC_SOLAR, sizeof(VEC_SOLAR)));
    CHECK(ostrelble_key_matches(VEC_SOLAR, sizeof(VEC_SOLAR), key));

    CHECK_DECRYPTED(decode(VEC_SOLAR, sizeof(VEC_SOLAR), key, &rec) == OSTRELBLE_OK);
    CHECK_DECRYPTED(rec.type == OSTRELBLE_DEV_SOLAR_CHARGER);
    CHECK_DECRYPTED(rec.model_id == 0xA060);
    CHECK_DECRYPTED(rec.nonce == 0x1234);
    CHECK_DECRYPTED(rec.u.solar.state == OSTRELBLE_STATE_BULK);
    CHECK_DECRYPTED(rec.u.solar.error == 0);
    CHECK_DECRYPTED(feq(rec.u.solar.battery_voltage, 13.24f));
    CHECK_DECRYPTED(feq(rec.u.solar.battery_current, 5.4f));
    CHECK_DECRYPTED(rec.u.solar.yield_today_wh == 1200);
    CHECK_DECRYPTED(feq(rec.u.solar.pv_power, 340.0f));
    CHECK_DECRYPTED(isnan(rec.u.solar.load_current));
    CHECK_DECRYPTED(strcmp(ostrelble_state_str(rec.u.solar.state), "bulk") == 0);

    CHECK_DECRYPTED(decode(VEC_BATMON, sizeof(VEC_BATMON), key, &rec) == OSTRELBLE_OK);
    CHECK_DECRYPTED(rec.type == OSTRELBLE_DEV_BATTERY_MONITOR);
    CHECK_DECRYPTED(rec.u.batmon.remaining_minutes == 600);
    CHECK_DECRYPTED(feq(rec.u.batmon.voltage, 12.80f));
    CHECK_DECRYPTED(rec.u.batmon.alarm == 0x0005);
    CHECK_DECRYPTED(rec.u.batmon.aux_mode == 2);
    CHECK_DECRYPTED(feq(rec.u.batmon.temperature, 25.0f));
    CHECK_DECRYPTED(isnan(rec.u.batmon.aux_voltage));
    CHECK_DECRYPTED(feq(rec.u.batmon.current, -2.5f));
    CHECK_DECRYPTED(feq(rec.u.batmon.consumed_ah, -50.0f));
    CHECK_DECRYPTED(feq(rec.u.batmon.soc, 85.5f));

    CHECK_DECRYPTED(decode(VEC_INVERTER, sizeof(VEC_INVERTER), key, &rec) == OSTRELBLE_OK);
    CHECK_DECRYPTED(rec.type == OSTRELBLE_DEV_INVERTER);
    CHECK_DECRYPTED(rec.u.inverter.state == OSTRELBLE_STATE_INVERTING);
    CHECK_DECRYPTED(feq(rec.u.inverter.battery_voltage, 25.86f));
    CHECK_DECRYPTED(feq(rec.u.inverter.battery_current, -12.34f));
    CHECK_DECRYPTED(feq(rec.u.inverter.ac_power, -230.0f));
    CHECK_DECRYPTED(rec.u.inverter.alarms == 0x08);

    CHECK_DECRYPTED(decode(VEC_DCDC, sizeof(VEC_DCDC), key, &rec) == OSTRELBLE_OK);
    CHECK_DECRYPTED(rec.type == OSTRELBLE_DEV_DCDC_CONVERTER);
    CHECK_DECRYPTED(rec.u.dcdc.state == OSTRELBLE_STATE_FLOAT);
    CHECK_DECRYPTED(feq(rec.u.dcdc.input_voltage, 25.30f));
    CHECK_DECRYPTED(feq(rec.u.dcdc.output_voltage, 13.31f));
    CHECK_DECRYPTED(feq(rec.u.dcdc.output_current, 7.65f));
    CHECK_DECRYPTED(rec.nonce == 0xFFFF);

    CHECK_DECRYPTED(decode(VEC_ACCHARGER, sizeof(VEC_ACCHARGER), key, &rec) == OSTRELBLE_OK);
    CHECK_DECRYPTED(rec.type == OSTRELBLE_DEV_AC_CHARGER);
    CHECK_DECRYPTED(rec.u.ac.state == OSTRELBLE_STATE_ABSORPTION);
    CHECK_DECRYPTED(feq(rec.u.ac.voltage1, 14.40f));
    CHECK_DECRYPTED(feq(rec.u.ac.current1, 10.0f));
    CHECK_DECRYPTED(isnan(rec.u.ac.voltage2) && isnan(rec.u.ac.current2));
    CHECK_DECRYPTED(isnan(rec.u.ac.voltage3) && isnan(rec.u.ac.current3));
    CHECK_DECRYPTED(feq(rec.u.ac.temperature, 35.0f));
    CHECK_DECRYPTED(feq(rec.u.ac.ac_current, 1.2f));

    CHECK_DECRYPTED(decode(VEC_COMBIHX, sizeof(VEC_COMBIHX), key, &rec) == OSTRELBLE_OK);
    CHECK_DECRYPTED(rec.type == OSTRELBLE_DEV_INVERTER);
    CHECK_DECRYPTED(rec.record_type == OSTRELBLE_DEV_COMBI_HX);
    CHECK_DECRYPTED(feq(rec.u.inverter.battery_voltage, 25.86f));

    CHECK_DECRYPTED(decode(VEC_KQ, sizeof(VEC_KQ), key, &rec) == OSTRELBLE_ERR_UNSUPPORTED);

    uint8_t bad[sizeof(VEC_SOLAR)];
    CHECK(decode(VEC_SOLAR, 9, key, &rec) == OSTRELBLE_ERR_SHORT);
    CHECK(!ostrelble_is_product_adv(VEC_SOLAR, 9));
    memcpy(bad, VEC_SOLAR, sizeof bad);
    bad[0] = 0x4C;
    bad[1] = 0x00;
    CHECK(decode(bad, sizeof(bad), key, &rec) == OSTRELBLE_ERR_NOT_OSTREL);
    CHECK(!ostrelble_is_product_adv(bad, sizeof(bad)));
    memcpy(bad, VEC_SOLAR, sizeof bad);
    bad[2] = 0x01;
    CHECK(decode(bad, sizeof(bad), key, &rec) == OSTRELBLE_ERR_NOT_PRODUCT);
    uint8_t wrong_key[16];
    memcpy(wrong_key, key, sizeof wrong_key);
    wrong_key[0] = static_cast<uint8_t>(~wrong_key[0]);
    CHECK(decode(VEC_SOLAR, sizeof(VEC_SOLAR), wrong_key, &rec) == OSTRELBLE_ERR_KEY_MISMATCH);
    CHECK(!ostrelble_key_matches(VEC_SOLAR, sizeof(VEC_SOLAR), wrong_key));

    // Right key-check byte, wrong key: decrypts to noise, never a mismatch.
    uint8_t late_wrong[16];
    memcpy(late_wrong, key, sizeof late_wrong);
    late_wrong[15] = static_cast<uint8_t>(~late_wrong[15]);
    const int err  = decode(VEC_SOLAR, sizeof(VEC_SOLAR), late_wrong, &rec);
    CHECK_DECRYPTED(err == OSTRELBLE_OK || err == OSTRELBLE_ERR_SHORT);

    uint8_t k[16] = {0};
    CHECK(!ostrelble_parse_key("12345678", k));
    CHECK(!ostrelble_parse_key(NULL, k));
    CHECK(!ostrelble_parse_key("zy23456789abcdef0123456789abcdef", k));
    CHECK(ostrelble_parse_key("00112233445566778899AABBCCDDEEFF", k));
    CHECK(k[0] == 0x00 && k[15] == 0xFF);

    if (failures != 0) {
        printf("ostrelble core: %d FAILURE(S)\n", static_cast<int>(failures));
        return 1;
    }
    puts("ostrelble core: all tests passed");
    return 0;
}
