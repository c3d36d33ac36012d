// SPDX-License-Identifier: MIT
/* Scan report -> manufacturer data -> record -> text. Numbers are printed
 * from integers, so a printf without float support (newlib-nano's, as many
 * firmware builds link) prints them too. */
#include "scan_decode.h"

#include <stdio.h>

#include "ostrelble.h"

/* Appends "<value> <unit>" with `decimals` places (0 to 3), rounded half
 * away from zero, or "n/a" for a reading the device marks unavailable. */
static size_t put_value(char *line, size_t cap, size_t at, float value, unsigned decimals, const char *unit)
{
    // decimals indexes this table unchecked, so a new power of ten has to be added here before a
    // caller may ask for 4 places.
    static const unsigned long scale[4] = {1, 10, 100, 1000};
    int                        n;
    // Once the line is full, later appends do nothing; this also keeps the unsigned cap - at from
    // wrapping round.
    if (at >= cap)
        return at;
    if (value != value) { /* NaN */
        n = snprintf(line + at, cap - at, " n/a");
    } else {
        const float         scaled    = value * (float)scale[decimals];
        const int           negative  = scaled < 0.0f;
        // Adding 0.5 before the cut to an integer does the rounding, with the sign kept apart so
        // that negatives round the same way. With 1 decimal, -2.56 scales to -25.6, becomes 26 and
        // splits into whole 2 and fraction 6, printed as -2.6. The scaled magnitude must fit
        // unsigned long, since converting a larger float is undefined.
        const unsigned long magnitude = (unsigned long)((negative ? -scaled : scaled) + 0.5f);
        const unsigned long whole     = magnitude / scale[decimals];
        const unsigned long fraction  = magnitude % scale[decimals];
        // The sign is dropped when the magnitude rounds to 0, so -0.04 at 1 decimal prints 0.0.
        // Otherwise the fraction is padded with zeros to its width: 12.05 at 2 decimals has
        // fraction 5, printed as 05.
        if (decimals == 0)
            n = snprintf(line + at, cap - at, " %s%lu %s", negative && magnitude ? "-" : "", whole, unit);
        else
            n = snprintf(line + at, cap - at, " %s%lu.%0*lu %s", negative && magnitude ? "-" : "", whole, (int)decimals,
                         fraction, unit);
    }
    // snprintf returns the length the full text needs, so a cut-off append moves the position to
    // cap or beyond and stops the later ones. An error returns cap to the same effect.
    return n < 0 ? cap : at + (size_t)n;
}

// Adds no separator, unlike put_value, whose output starts with a space; callers put their own
// space before a state name.
static size_t put_text(char *line, size_t cap, size_t at, const char *text)
{
    int n;
    if (at >= cap)
        return at;
    n = snprintf(line + at, cap - at, "%s", text);
    return n < 0 ? cap : at + (size_t)n;
}

scan_result scan_decode(const uint8_t *ad, size_t len, const uint8_t key[16], char *line, size_t cap)
{
    const uint8_t     *mfr;
    size_t             mfr_len;
    size_t             at = 0;
    ostrelble_record_t rec;
    int                rc;

    if (cap == 0 || !ostrelble_find_mfr_data(ad, len, &mfr, &mfr_len))
        return SCAN_SKIPPED;
    /* Another kind of ostrel advertisement, or another device's key. */
    if (!ostrelble_key_matches(mfr, mfr_len, key))
        return SCAN_SKIPPED;

    // The key check has already passed, so a failure here is reported rather than skipped.
    rc = ostrelble_decode(mfr, mfr_len, key, &rec);
    if (rc != OSTRELBLE_OK) {
        at = put_text(line, cap, at, ostrelble_strerror(rc));
        at = put_text(line, cap, at, ": ");
        // The type is read from byte 6 of the manufacturer data, as rec is used only after a
        // successful decode.
        put_text(line, cap, at, ostrelble_device_type_str((ostrelble_device_type)mfr[6]));
        return SCAN_FAILED;
    }

    at = put_text(line, cap, at, ostrelble_device_type_str(rec.type));
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER:
        at = put_text(line, cap, at, " ");
        at = put_text(line, cap, at, ostrelble_state_str(rec.u.solar.state));
        at = put_value(line, cap, at, rec.u.solar.battery_voltage, 2, "V");
        at = put_value(line, cap, at, rec.u.solar.battery_current, 1, "A");
        at = put_value(line, cap, at, rec.u.solar.pv_power, 0, "W");
        at = put_text(line, cap, at, " yield");
        at = put_value(line, cap, at, (float)rec.u.solar.yield_today_wh, 0, "Wh");
        at = put_text(line, cap, at, " load");
        // The last append of a case drops the new position, since nothing follows it.
        put_value(line, cap, at, rec.u.solar.load_current, 1, "A");
        break;
    case OSTRELBLE_DEV_BATTERY_MONITOR:
        at = put_value(line, cap, at, rec.u.batmon.voltage, 2, "V");
        at = put_value(line, cap, at, rec.u.batmon.current, 3, "A");
        at = put_text(line, cap, at, " soc");
        at = put_value(line, cap, at, rec.u.batmon.soc, 1, "%");
        at = put_value(line, cap, at, rec.u.batmon.temperature, 2, "C");
        put_value(line, cap, at, rec.u.batmon.consumed_ah, 1, "Ah");
        break;
    case OSTRELBLE_DEV_INVERTER:
        at = put_text(line, cap, at, " ");
        at = put_text(line, cap, at, ostrelble_state_str(rec.u.inverter.state));
        at = put_value(line, cap, at, rec.u.inverter.battery_voltage, 2, "V");
        at = put_value(line, cap, at, rec.u.inverter.battery_current, 2, "A");
        put_value(line, cap, at, rec.u.inverter.ac_power, 0, "W");
        break;
    case OSTRELBLE_DEV_DCDC_CONVERTER:
        at = put_text(line, cap, at, " ");
        at = put_text(line, cap, at, ostrelble_state_str(rec.u.dcdc.state));
        at = put_text(line, cap, at, " in");
        at = put_value(line, cap, at, rec.u.dcdc.input_voltage, 2, "V");
        at = put_text(line, cap, at, " out");
        at = put_value(line, cap, at, rec.u.dcdc.output_voltage, 2, "V");
        put_value(line, cap, at, rec.u.dcdc.output_current, 2, "A");
        break;
    case OSTRELBLE_DEV_AC_CHARGER:
        at = put_text(line, cap, at, " ");
        at = put_text(line, cap, at, ostrelble_state_str(rec.u.ac.state));
        at = put_value(line, cap, at, rec.u.ac.voltage1, 2, "V");
        at = put_value(line, cap, at, rec.u.ac.current1, 1, "A");
        at = put_value(line, cap, at, rec.u.ac.temperature, 0, "C");
        at = put_text(line, cap, at, " ac");
        put_value(line, cap, at, rec.u.ac.ac_current, 1, "A");
        break;
    default: break;
    }
    // Also returned when the line was cut short at cap, or holds just the type's name because no
    // case matched.
    return SCAN_DECODED;
}
