// SPDX-License-Identifier: MIT
// One decoded record as an ordered list of named values: the single place
// that knows each field's name, unit and decimals. Text, JSON and CSV output
// all print from this list, so they cannot disagree. The Python package
// compiles it in as well: a field added here needs its attribute in
// python/ostrelble/_readings.py, or `import ostrelble` says which is missing.
#ifndef OSTRELBLE_FIELDS_RECORD_FIELDS_H
#define OSTRELBLE_FIELDS_RECORD_FIELDS_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ostrelble.h"

namespace fields {

enum class value_kind : uint8_t {
    integer, // whole number
    number,  // a measurement; `decimals` from its step; may be unavailable
    text     // a display name
};

// When the readable line shows a field.
enum class shown : uint8_t {
    never,
    always,
    nonzero,  // integers: only when not 0
    available // measurements: only when not n/a
};

struct field {
    // Pointers and wide values first, narrow ones after: the tool fills a
    // list of these per advertisement, so its size is copied every time.
    const char *name;      // JSON key and CSV column, unit included
    const char *label;     // text before the value on the readable line, may be ""
    const char *unit;      // text after the value on the readable line, may be ""
    int64_t     integer;
    double      number;    // the record's float, widened
    const char *name_text; // names (static); null when `spelled` holds the text
    uint32_t    name_len;
    int         hex_digits; // integers: 0x and this many digits on the readable line; 0: decimal
    int         decimals;   // 0 for whole units
    value_kind  kind;
    shown       in_text;
    bool        available; // false for the not-available NaN, or a code without a name
    char        spelled[5]; // a state byte's number: at most "255"

    // Names; shown on the readable line even when not available (a state
    // without a name as its number: "state 14").
    const char *text() const { return name_text != nullptr ? name_text : spelled; }
};

// The fields of one record, in order, without allocating: the tool runs
// this once per advertisement.
class field_list {
public:
    static constexpr size_t capacity = 24; // the AC charger's 19 and room to grow
    void         clear() { count_ = 0; }
    void         push(const field &f) { items_[count_ < capacity ? count_++ : capacity - 1] = f; }
    field       &back() { return items_[count_ - 1]; }
    const field *begin() const { return items_; }
    const field *end() const { return items_ + count_; }
    size_t       size() const { return count_; }
    const field &operator[](size_t i) const { return items_[i]; }

private:
    field  items_[capacity];
    size_t count_ = 0;
};

namespace fields_detail {

// Each field is built where the table names it: inlined, a writer that
// takes it at once never keeps it in memory.
#if defined(__GNUC__)
#  define OSTRELBLE_FIELD_INLINE inline __attribute__((always_inline))
#else
#  define OSTRELBLE_FIELD_INLINE inline
#endif

OSTRELBLE_FIELD_INLINE field integer_field(const char *name, const char *label, shown in_text, int64_t v, int hex_digits = 0)
{
    field f{name, label, "", v, 0.0, "", static_cast<uint32_t>(strlen(name)), hex_digits, 0, value_kind::integer,
            in_text, true, {}};
    return f;
}

OSTRELBLE_FIELD_INLINE field text_field(const char *name, shown in_text, const char *text)
{
    field f{name, "", "", 0, 0.0, text, static_cast<uint32_t>(strlen(name)), 0, 0, value_kind::text, in_text, true, {}};
    return f;
}

OSTRELBLE_FIELD_INLINE field number_field(const char *name, const char *label, const char *unit, int decimals, float v,
                   shown in_text = shown::always)
{
    field f{name,     label, unit, 0, static_cast<double>(v), "", static_cast<uint32_t>(strlen(name)),
            0,        decimals, value_kind::number, in_text, !isnan(v), {}};
    return f;
}

// State byte as code and name. A byte the library has no name for has a
// null name, and the readable line shows its number ("state 14").
template <class Out> OSTRELBLE_FIELD_INLINE void add_state(Out &out, uint8_t state)
{
    out.push(integer_field("state", "", shown::never, state));
    const char *name = ostrelble_state_str(state);
    field       f    = text_field("state_name", shown::always, name);
    f.label          = "state";
    if (name[0] == '?') {
        // the number alone ("state" is the label); no printf on the hot path
        char *p = f.spelled;
        if (state >= 100)
            *p++ = static_cast<char>('0' + state / 100);
        if (state >= 10)
            *p++ = static_cast<char>('0' + state / 10 % 10);
        *p++ = static_cast<char>('0' + state % 10);
        *p   = '\0';
        f.name_text = nullptr;
        f.available = false;
    }
    out.push(f);
}

// Device error codes travel as sent; the library names none but "no error".
template <class Out> OSTRELBLE_FIELD_INLINE void add_error(Out &out, uint8_t error)
{
    out.push(integer_field("error", "error", shown::nonzero, error));
    field name = text_field("error_name", shown::never, error == 0 ? "no error" : "");
    name.available = error == 0;
    out.push(name);
}

template <class Out> OSTRELBLE_FIELD_INLINE void solar(Out &out, const ostrelble_solar_t &v)
{
    add_state(out, v.state);
    add_error(out, v.error);
    out.push(number_field("battery_voltage_v", "battery", "V", 2, v.battery_voltage));
    out.push(number_field("battery_current_a", "current", "A", 1, v.battery_current));
    out.push(number_field("pv_power_w", "pv", "W", 0, v.pv_power));
    field yield = integer_field("yield_today_wh", "yield", shown::always, v.yield_today_wh);
    yield.unit  = "Wh";
    out.push(yield);
    out.push(number_field("load_current_a", "load", "A", 1, v.load_current));
}

template <class Out> OSTRELBLE_FIELD_INLINE void batmon(Out &out, const ostrelble_batmon_t &v)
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
    out.push(integer_field("alarm", "alarm", shown::nonzero, v.alarm, 4));
}

template <class Out> OSTRELBLE_FIELD_INLINE void inverter(Out &out, const ostrelble_inverter_t &v)
{
    add_state(out, v.state);
    out.push(number_field("battery_voltage_v", "battery", "V", 2, v.battery_voltage));
    out.push(number_field("battery_current_a", "current", "A", 2, v.battery_current));
    out.push(number_field("ac_power_w", "ac", "W", 0, v.ac_power));
    out.push(integer_field("alarms", "alarms", shown::nonzero, v.alarms, 2));
}

template <class Out> OSTRELBLE_FIELD_INLINE void dcdc(Out &out, const ostrelble_dcdc_t &v)
{
    add_state(out, v.state);
    add_error(out, v.error);
    out.push(number_field("input_voltage_v", "in", "V", 2, v.input_voltage));
    out.push(number_field("output_voltage_v", "out", "V", 2, v.output_voltage));
    out.push(number_field("output_current_a", "current", "A", 2, v.output_current));
}

template <class Out> OSTRELBLE_FIELD_INLINE void ac_charger(Out &out, const ostrelble_ac_charger_t &v)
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

} // namespace fields_detail

// The table itself, for any `out` with push(const field &): field_list
// keeps the fields, the JSON writer writes each as it comes (the fields
// then need not be stored). Header fields (type, record_type, model_id,
// readout_type, nonce and their names), then the fields of the view that
// `type` selects.
template <class Out> OSTRELBLE_FIELD_INLINE void each_field(const ostrelble_record_t &rec, Out &out)
{
    using namespace fields_detail;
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
    default:                            break;
    }
}

// The same fields into a list.
void record_fields(const ostrelble_record_t &rec, field_list &out);

// Every field name that record_fields can produce, in a fixed order.
std::vector<std::string> all_field_names();

// A measurement rounded to its decimals, never "-0.00".
std::string format_fixed(double value, int decimals);

// The same rounding as a double that prints in the shortest form.
double rounded(double value, int decimals);

} // namespace fields

#endif
