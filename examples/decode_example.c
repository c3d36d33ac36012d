// SPDX-License-Identifier: MIT
/* Decodes one advertisement given on the command line (or a built-in
 * solar charger one) and prints its readings. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "ostrelble.h"

// Turns two optional hexadecimal arguments, a key and then an advertisement, into a printed list
// of readings. Both must convert to bytes before the library decodes them into one record, whose
// type then selects the part of rec.u to print. Errors go to stderr, with exit status 2 for a
// malformed argument and 1 for data that does not decode.
static const char default_key[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
static const char default_adv[] = "e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946";

// Returns 1 with *len set, or 0 with *len unchanged, though out may then hold the pairs converted
// before the bad one. An odd digit count or more than cap bytes is refused before anything is
// written.
static int hex_to_bytes(const char *hex, uint8_t *out, size_t cap, size_t *len)
{
    size_t n = strlen(hex);
    size_t i;
    if (n % 2 != 0 || n / 2 > cap)
        return 0;
    for (i = 0; i < n / 2; ++i) {
        unsigned v;
        // The width of 2 stops each read after one pair; without it the first call would run on
        // into the digits that follow.
        if (sscanf(hex + 2 * i, "%2x", &v) != 1)
            return 0;
        out[i] = (uint8_t)v;
    }
    *len = n / 2;
    return 1;
}

// The name is padded to 16 columns, and the literal labels in main carry enough spaces to line up
// with it.
static void print_value(const char *name, float v, const char *unit)
{
    if (isnan(v))
        printf("  %-16s n/a\n", name);
    else
        printf("  %-16s %.2f %s\n", name, (double)v, unit);
}

int main(int argc, char **argv)
{
    const char        *key_text = argc > 1 ? argv[1] : default_key;
    const char        *adv_text = argc > 2 ? argv[2] : default_adv;
    uint8_t            key[16];
    uint8_t            adv[64];
    size_t             len = 0;
    ostrelble_record_t rec;
    int                rc;

    if (!ostrelble_parse_key(key_text, key)) {
        fprintf(stderr, "key must be 32 hexadecimal digits\n");
        return 2;
    }
    if (!hex_to_bytes(adv_text, adv, sizeof adv, &len)) {
        fprintf(stderr, "advertisement must be hexadecimal bytes\n");
        return 2;
    }
    rc = ostrelble_decode(adv, len, key, &rec);
    if (rc != OSTRELBLE_OK) {
        fprintf(stderr, "decode failed: %s\n", ostrelble_strerror(rc));
        return 1;
    }

    printf("%s (model 0x%04X, nonce %u)\n", ostrelble_device_type_str(rec.type), (unsigned)rec.model_id,
           (unsigned)rec.nonce);
    // Only the member of rec.u that matches rec.type is read; a type without a case leaves just
    // the heading line.
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER:
        printf("  state            %s\n", ostrelble_state_str(rec.u.solar.state));
        print_value("battery", rec.u.solar.battery_voltage, "V");
        print_value("current", rec.u.solar.battery_current, "A");
        print_value("pv power", rec.u.solar.pv_power, "W");
        printf("  yield today      %lu Wh\n", (unsigned long)rec.u.solar.yield_today_wh);
        print_value("load", rec.u.solar.load_current, "A");
        break;
    case OSTRELBLE_DEV_BATTERY_MONITOR:
        print_value("voltage", rec.u.batmon.voltage, "V");
        print_value("current", rec.u.batmon.current, "A");
        print_value("soc", rec.u.batmon.soc, "%");
        print_value("temperature", rec.u.batmon.temperature, "C");
        break;
    case OSTRELBLE_DEV_INVERTER:
        printf("  state            %s\n", ostrelble_state_str(rec.u.inverter.state));
        print_value("battery", rec.u.inverter.battery_voltage, "V");
        print_value("ac power", rec.u.inverter.ac_power, "W");
        break;
    case OSTRELBLE_DEV_DCDC_CONVERTER:
        print_value("input", rec.u.dcdc.input_voltage, "V");
        print_value("output", rec.u.dcdc.output_voltage, "V");
        print_value("current", rec.u.dcdc.output_current, "A");
        break;
    case OSTRELBLE_DEV_AC_CHARGER:
        printf("  state            %s\n", ostrelble_state_str(rec.u.ac.state));
        print_value("output 1", rec.u.ac.voltage1, "V");
        print_value("current 1", rec.u.ac.current1, "A");
        print_value("temperature", rec.u.ac.temperature, "C");
        break;
    default: break;
    }
    return 0;
}
