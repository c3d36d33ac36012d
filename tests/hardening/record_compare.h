// SPDX-License-Identifier: MIT
// Field-by-field record comparison (never memcmp: padding is unspecified),
// floats compared by their bits so NaN and -0.0 must match exactly.
#ifndef OSTRELBLE_HARDENING_RECORD_COMPARE_H
#define OSTRELBLE_HARDENING_RECORD_COMPARE_H

#include <stdint.h>
#include <string.h>

#include "ostrelble.h"

namespace hardening {

// Compares two decoded records in two stages: the header fields first, then the one union view
// that the type selects. Integer fields are compared with ==, while float fields go through
// same_float, which reduces each to its 32-bit pattern here.
inline uint32_t bits_of(float f)
{
    // The copy reads the float's bytes without breaking C++ aliasing rules, as a pointer cast
    // would: 1.0f gives 0x3F800000, -0.0f gives 0x80000000.
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// Plain == would call a NaN unequal to itself, so two identical solar records with no load current
// reading would never match. NaNs with different payload bits still differ.
inline bool same_float(float a, float b) { return bits_of(a) == bits_of(b); }

// True when both records hold the same header and the same selected view.
inline bool same_record(const ostrelble_record_t &a, const ostrelble_record_t &b)
{
    // Equal types must be established before the switch: a.type alone then picks the union member
    // read from both records.
    if (a.type != b.type || a.record_type != b.record_type || a.model_id != b.model_id ||
        a.readout_type != b.readout_type || a.nonce != b.nonce)
        return false;
    switch (a.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: {
        const ostrelble_solar_t &x = a.u.solar, &y = b.u.solar;
        return x.state == y.state && x.error == y.error &&
               same_float(x.battery_voltage, y.battery_voltage) &&
               same_float(x.battery_current, y.battery_current) &&
               same_float(x.pv_power, y.pv_power) && x.yield_today_wh == y.yield_today_wh &&
               same_float(x.load_current, y.load_current);
    }
    case OSTRELBLE_DEV_BATTERY_MONITOR: {
        const ostrelble_batmon_t &x = a.u.batmon, &y = b.u.batmon;
        // aux_voltage is compared whatever aux_mode holds, so a difference counts in every mode.
        return same_float(x.voltage, y.voltage) && same_float(x.current, y.current) &&
               same_float(x.temperature, y.temperature) &&
               same_float(x.aux_voltage, y.aux_voltage) &&
               x.remaining_minutes == y.remaining_minutes &&
               same_float(x.consumed_ah, y.consumed_ah) && same_float(x.soc, y.soc) &&
               x.aux_mode == y.aux_mode && x.alarm == y.alarm;
    }
    case OSTRELBLE_DEV_INVERTER: {
        const ostrelble_inverter_t &x = a.u.inverter, &y = b.u.inverter;
        return x.state == y.state && x.alarms == y.alarms &&
               same_float(x.battery_voltage, y.battery_voltage) &&
               same_float(x.battery_current, y.battery_current) &&
               same_float(x.ac_power, y.ac_power);
    }
    case OSTRELBLE_DEV_DCDC_CONVERTER: {
        const ostrelble_dcdc_t &x = a.u.dcdc, &y = b.u.dcdc;
        return x.state == y.state && x.error == y.error &&
               same_float(x.input_voltage, y.input_voltage) &&
               same_float(x.output_voltage, y.output_voltage) &&
               same_float(x.output_current, y.output_current);
    }
    case OSTRELBLE_DEV_AC_CHARGER: {
        const ostrelble_ac_charger_t &x = a.u.ac, &y = b.u.ac;
        // All three voltage and current pairs take part, including any that hold NaN.
        return x.state == y.state && x.error == y.error && same_float(x.voltage1, y.voltage1) &&
               same_float(x.current1, y.current1) && same_float(x.voltage2, y.voltage2) &&
               same_float(x.current2, y.current2) && same_float(x.voltage3, y.voltage3) &&
               same_float(x.current3, y.current3) && same_float(x.temperature, y.temperature) &&
               same_float(x.ac_current, y.ac_current);
    }
    // Two records of an unlisted type are unequal even when identical, so a new family needs its
    // own case before its records can match.
    default:
        return false; // no decode yields any other family
    }
}

} // namespace hardening

#endif
