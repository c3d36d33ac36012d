// SPDX-License-Identifier: MIT
/* A plain C99 program built against an installed ostrelble: decodes the
 * self-check's solar charger reference and checks two readings. */
#include <math.h>
#include <stdio.h>

#include <ostrelble.h>

/* Its own copy, so the program builds from docs/library.md's commands alone;
 * scripts/make_reference_vectors.py keeps it equal to the tests' one. */
// clang-format off
// --- reference vectors: begin (scripts/make_reference_vectors.py) ---
static const char    key_hex[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
static const uint8_t adv[31] = {
    0xe1, 0x02, 0x10, 0x60, 0xa0, 0x00, 0x01, 0x34, 0x12, 0x3f,
    0x80, 0x4e, 0xef, 0x55, 0x20, 0x4b, 0x16, 0x11, 0x2e, 0xc7,
    0xce, 0xc5, 0x75, 0x02, 0xb5, 0xb7, 0x5b, 0x9d, 0x59, 0x19, 0x46,
};
// --- reference vectors: end ---
// clang-format on

int main(void)
{
    uint8_t            key[16];
    ostrelble_record_t rec;
    if (!ostrelble_parse_key(key_hex, key))
        return 1;
    if (ostrelble_decode(adv, sizeof adv, key, &rec) != OSTRELBLE_OK)
        return 1;
    if (rec.type != OSTRELBLE_DEV_SOLAR_CHARGER || rec.u.solar.yield_today_wh != 1200 ||
        !isnan(rec.u.solar.load_current))
        return 1;
    printf("consumer: %s, %s, %.2f V\n", ostrelble_device_type_str(rec.type), ostrelble_state_str(rec.u.solar.state),
           (double)rec.u.solar.battery_voltage);
    return 0;
}
