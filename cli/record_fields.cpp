// SPDX-License-Identifier: MIT
#include "record_fields.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace cli {

namespace {

// Turns one decoded record into the ordered list of named values that the output formats print.
// record_fields() clears the list, pushes seven header fields and then lets `rec.type` pick the
// one builder whose union view it may read. The builders push through the small helpers here, and
// the push order is the output order. all_field_names() runs the same path over blank records to
// collect the names, while rounded() and format_fixed() turn a stored measurement into its printed
// value. Nothing is shared between calls but the list passed in.
field integer_field(const char *name, const char *label, shown in_text, int64_t v, int hex_digits = 0)
{
    field f{name, label, "", v, 0.0, "", static_cast<uint32_t>(strlen(name)), hex_digits, 0, value_kind::integer,
            in_text, true, {}};
    return f;
}

// Keeps the pointer, not a copy of the text, so `text` must outlive the list. The label starts
// empty; a caller that wants one sets it afterwards.
field text_field(const char *name, shown in_text, const char *text)
{
    field f{name, "", "", 0, 0.0, text, static_cast<uint32_t>(strlen(name)), 0, 0, value_kind::text, in_text, true, {}};
    return f;
}

// NaN is how a measurement says it is not available: it clears `available`, which is tested before
// the number is used. The value is stored unrounded; `decimals` is applied only on output.
field number_field(const char *name, const char *label, const char *unit, int decimals, float v,
                   shown in_text = shown::always)
{
    field f{name,     label, unit, 0, static_cast<double>(v), "", static_cast<uint32_t>(strlen(name)),
            0,        decimals, value_kind::number, in_text, !isnan(v), {}};
    return f;
}

// State byte as code and name. A byte the library has no name for has a
// null name, and the readable line shows its number ("state 14").
void add_state(field_list &out, uint8_t state)
{
    out.push(integer_field("state", "", shown::never, state));
    const char *name = ostrelble_state_str(state);
    // Pushed before the name is examined, so the branch below edits the copy inside the list
    // through back(), not a temporary.
    out.push(text_field("state_name", shown::always, name));
    out.back().label = "state";
    if (name[0] == '?') {
        field &f = out.back();
        // the number alone ("state" is the label); no printf on the hot path
        char *p = f.spelled;
        // Leading zeros are skipped: 14 gives '1', '4', and 205 gives '2', '0', '5' because the
        // tens digit is tested on the whole value, not on what is left of it.
        if (state >= 100)
            *p++ = static_cast<char>('0' + state / 100);
        if (state >= 10)
            *p++ = static_cast<char>('0' + state / 10 % 10);
        *p++ = static_cast<char>('0' + state % 10);
        *p   = '\0';
        // text() falls back to `spelled` on null. Pointing name_text at `spelled` instead would
        // break as soon as the field is copied, since the copy would still point into the old one.
        f.name_text = nullptr;
        f.available = false;
    }
}

// Device error codes travel as sent; the library names none but "no error".
void add_error(field_list &out, uint8_t error)
{
    // Zero stays off the readable line, but the field is pushed all the same, so the set of fields
    // does not depend on the values.
    out.push(integer_field("error", "error", shown::nonzero, error));
    field name = text_field("error_name", shown::never, error == 0 ? "no error" : "");
    name.available = error == 0;
    out.push(name);
}

void solar(field_list &out, const ostrelble_solar_t &v)
{
    add_state(out, v.state);
    add_error(out, v.error);
    out.push(number_field("battery_voltage_v", "battery", "V", 2, v.battery_voltage));
    out.push(number_field("battery_current_a", "current", "A", 1, v.battery_current));
    out.push(number_field("pv_power_w", "pv", "W", 0, v.pv_power));
    // integer_field() takes no unit, so the unit is set on a local copy before the push.
    field yield = integer_field("yield_today_wh", "yield", shown::always, v.yield_today_wh);
    yield.unit  = "Wh";
    out.push(yield);
    out.push(number_field("load_current_a", "load", "A", 1, v.load_current));
}

void batmon(field_list &out, const ostrelble_batmon_t &v)
{
    out.push(number_field("voltage_v", "battery", "V", 2, v.voltage));
    out.push(number_field("current_a", "current", "A", 3, v.current));
    out.push(number_field("soc_percent", "soc", "%", 1, v.soc));
    out.push(number_field("consumed_ah", "consumed", "Ah", 1, v.consumed_ah));
    field minutes = integer_field("remaining_minutes", "remaining", shown::always, v.remaining_minutes);
    minutes.unit  = "min";
    out.push(minutes);
    out.push(number_field("temperature_c", "temperature", "\u00b0C", 2, v.temperature, shown::available));
    out.push(number_field("aux_voltage_v", "aux", "V", 2, v.aux_voltage, shown::available));
    out.push(integer_field("aux_mode", "aux mode", shown::never, v.aux_mode));
    // Four hex digits on the readable line, so an alarm value of 5 is meant to show as 0x0005; the
    // stored integer is unchanged.
    out.push(integer_field("alarm", "alarm", shown::nonzero, v.alarm, 4));
}

void inverter(field_list &out, const ostrelble_inverter_t &v)
{
    add_state(out, v.state);
    out.push(number_field("battery_voltage_v", "battery", "V", 2, v.battery_voltage));
    out.push(number_field("battery_current_a", "current", "A", 2, v.battery_current));
    out.push(number_field("ac_power_w", "ac", "W", 0, v.ac_power));
    out.push(integer_field("alarms", "alarms", shown::nonzero, v.alarms, 2));
}

void dcdc(field_list &out, const ostrelble_dcdc_t &v)
{
    add_state(out, v.state);
    add_error(out, v.error);
    out.push(number_field("input_voltage_v", "in", "V", 2, v.input_voltage));
    out.push(number_field("output_voltage_v", "out", "V", 2, v.output_voltage));
    out.push(number_field("output_current_a", "current", "A", 2, v.output_current));
}

// The longest list. field_list::push() overwrites the last entry once the capacity is reached, so
// check the total before adding fields here.
void ac_charger(field_list &out, const ostrelble_ac_charger_t &v)
{
    add_state(out, v.state);
    add_error(out, v.error);
    // Chargers with fewer outputs send n/a for the others; the line skips them.
    out.push(number_field("voltage1_v", "out1", "V", 2, v.voltage1));
    out.push(number_field("current1_a", "current1", "A", 1, v.current1));
    out.push(number_field("voltage2_v", "out2", "V", 2, v.voltage2, shown::available));
    out.push(number_field("current2_a", "current2", "A", 1, v.current2, shown::available));
    out.push(number_field("voltage3_v", "out3", "V", 2, v.voltage3, shown::available));
    out.push(number_field("current3_a", "current3", "A", 1, v.current3, shown::available));
    out.push(number_field("temperature_c", "temperature", "\u00b0C", 0, v.temperature));
    out.push(number_field("ac_current_a", "ac", "A", 1, v.ac_current));
}

} // namespace

void record_fields(const ostrelble_record_t &rec, field_list &out)
{
    // Lets a caller reuse one list for record after record without old fields staying behind.
    out.clear();
    out.push(integer_field("type", "", shown::never, rec.type));
    out.push(text_field("type_name", shown::never, ostrelble_device_type_str(rec.type)));
    out.push(integer_field("record_type", "", shown::never, rec.record_type));
    out.push(text_field("record_type_name", shown::never,
                             ostrelble_device_type_str(static_cast<ostrelble_device_type>(rec.record_type))));
    out.push(integer_field("model_id", "", shown::never, rec.model_id));
    out.push(integer_field("readout_type", "", shown::never, rec.readout_type));
    out.push(integer_field("nonce", "", shown::never, rec.nonce));
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER:   solar(out, rec.u.solar); break;
    case OSTRELBLE_DEV_BATTERY_MONITOR: batmon(out, rec.u.batmon); break;
    case OSTRELBLE_DEV_INVERTER:        inverter(out, rec.u.inverter); break;
    case OSTRELBLE_DEV_DCDC_CONVERTER:  dcdc(out, rec.u.dcdc); break;
    case OSTRELBLE_DEV_AC_CHARGER:      ac_charger(out, rec.u.ac); break;
    // A type without a builder yields the seven header fields and nothing more.
    default:                            break;
    }
}

// Relies on the builders pushing the same fields whatever the values are, so a zeroed record of
// each type is enough. A name used by several types, such as "state", is kept once, at its first
// place. A new type needs an entry in `families` as well as a case in record_fields().
std::vector<std::string> all_field_names()
{
    static const ostrelble_device_type families[] = {
        OSTRELBLE_DEV_SOLAR_CHARGER, OSTRELBLE_DEV_BATTERY_MONITOR, OSTRELBLE_DEV_INVERTER,
        OSTRELBLE_DEV_DCDC_CONVERTER, OSTRELBLE_DEV_AC_CHARGER};
    std::vector<std::string> names;
    for (const ostrelble_device_type family : families) {
        ostrelble_record_t rec{};
        rec.type = family;
        field_list fields;
        record_fields(rec, fields);
        for (const field &f : fields)
            if (std::find(names.begin(), names.end(), f.name) == names.end())
                names.push_back(f.name);
    }
    return names;
}

double rounded(double value, int decimals)
{
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    // 13.239999771118164 with 2 decimals becomes 1323.99..., then 1324, then 13.24. In the default
    // rounding mode exact halves go to the even step, so 12.5 with 0 decimals gives 12. NaN passes
    // through unchanged.
    const double steps = nearbyint(value * scale);
    return steps == 0.0 ? 0.0 : steps / scale; // no negative zero
}

// Rounds before printing because printf alone would turn -0.001 with 2 decimals into "-0.00"; here
// it becomes "0.00".
std::string format_fixed(double value, int decimals)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, rounded(value, decimals));
    return buf;
}

} // namespace cli
