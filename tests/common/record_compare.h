// SPDX-License-Identifier: MIT
// Field-by-field record comparison (never memcmp: padding is unspecified),
// floats compared by their bits so NaN and -0.0 must match exactly.
#ifndef OSTRELBLE_TEST_RECORD_COMPARE_H
#define OSTRELBLE_TEST_RECORD_COMPARE_H

#include "float_bits.h"
#include "ostrelble.h"

namespace testing_support {

// Decides whether two decoded records carry the same reading. Control enters at same_record, which
// compares the header fields first, then uses the type to pick the union member and hands it to
// the same_view overload for that view. The overloads list their fields by hand, so a field added
// to a view goes unchecked until it is added here too. Nothing is modified or kept between calls.
inline bool same_view(const ostrelble_solar_t &x, const ostrelble_solar_t &y)
{
    return x.state == y.state && x.error == y.error && same_float(x.battery_voltage, y.battery_voltage) &&
           same_float(x.battery_current, y.battery_current) && same_float(x.pv_power, y.pv_power) &&
           x.yield_today_wh == y.yield_today_wh && same_float(x.load_current, y.load_current);
}

inline bool same_view(const ostrelble_batmon_t &x, const ostrelble_batmon_t &y)
{
    return same_float(x.voltage, y.voltage) && same_float(x.current, y.current) &&
           same_float(x.temperature, y.temperature) && same_float(x.aux_voltage, y.aux_voltage) &&
           x.remaining_minutes == y.remaining_minutes && same_float(x.consumed_ah, y.consumed_ah) &&
           same_float(x.soc, y.soc) && x.aux_mode == y.aux_mode && x.alarm == y.alarm;
}

inline bool same_view(const ostrelble_inverter_t &x, const ostrelble_inverter_t &y)
{
    return x.state == y.state && x.alarms == y.alarms && same_float(x.battery_voltage, y.battery_voltage) &&
           same_float(x.battery_current, y.battery_current) && same_float(x.ac_power, y.ac_power);
}

inline bool same_view(const ostrelble_dcdc_t &x, const ostrelble_dcdc_t &y)
{
    return x.state == y.state && x.error == y.error && same_float(x.input_voltage, y.input_voltage) &&
           same_float(x.output_voltage, y.output_voltage) && same_float(x.output_current, y.output_current);
}

inline bool same_view(const ostrelble_ac_charger_t &x, const ostrelble_ac_charger_t &y)
{
    return x.state == y.state && x.error == y.error && same_float(x.voltage1, y.voltage1) &&
           same_float(x.current1, y.current1) && same_float(x.voltage2, y.voltage2) &&
           same_float(x.current2, y.current2) && same_float(x.voltage3, y.voltage3) &&
           same_float(x.current3, y.current3) && same_float(x.temperature, y.temperature) &&
           same_float(x.ac_current, y.ac_current);
}

// True when both records hold the same header and the same selected view.
inline bool same_record(const ostrelble_record_t &a, const ostrelble_record_t &b)
{
    // The types must match before the union is touched, because the switch below selects the
    // member of both records from a.type alone. Comparing record_type as well is not redundant:
    // record types 3, 6, 11 and 12 all decode to the inverter family, so two records can share a
    // type and still come from different formats.
    if (a.type != b.type || a.record_type != b.record_type || a.model_id != b.model_id ||
        a.readout_type != b.readout_type || a.nonce != b.nonce)
        return false;
    // Only the selected member is compared. A type outside these five makes even a record compared
    // with itself unequal.
    switch (a.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: return same_view(a.u.solar, b.u.solar);
    case OSTRELBLE_DEV_BATTERY_MONITOR: return same_view(a.u.batmon, b.u.batmon);
    case OSTRELBLE_DEV_INVERTER: return same_view(a.u.inverter, b.u.inverter);
    case OSTRELBLE_DEV_DCDC_CONVERTER: return same_view(a.u.dcdc, b.u.dcdc);
    case OSTRELBLE_DEV_AC_CHARGER: return same_view(a.u.ac, b.u.ac);
    default: return false; // no decode yields any other family
    }
}

} // namespace testing_support

#endif
