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
#include <type_traits>
#include <utility>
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

// When a field is a Home Assistant entity. Its own column: what the
// readable line hides says nothing about what a dashboard wants.
enum class entity : uint8_t {
    none,
    always,        // from the device's first reading
    once_available // a reading a device may lack (a second output): once it shows up
};

// Units as the readable line and Home Assistant write them; what each is in
// base units is in field_units.h.
enum class unit : uint8_t { none, volt, ampere, watt, watt_hour, amp_hour, percent, celsius, minute };

// One row of the table: everything an output needs to know about a field.
struct field_info {
    const char  *name;         // JSON key, CSV column, Influx field; unit included
    const char  *title;        // Home Assistant entity name, Prometheus help
    const char  *label;        // before the value on the readable line, may be ""
    const char  *metric;       // Prometheus name before its unit; nullptr: not in Influx or Prometheus
    const char  *device_class; // Home Assistant; nullptr: none
    const char  *state_class;  // Home Assistant; nullptr: none
    const char  *category;     // Home Assistant entity_category; nullptr: none
    value_kind   kind;
    fields::unit unit;
    uint8_t      decimals;   // 0 for whole units
    uint8_t      hex_digits; // integers: 0x and this many digits on the readable line; 0: decimal
    shown        in_text;
    entity       ha;
};

// One field of a decoded record: its row and its value.
struct field {
    // Pointers and wide values first, narrow ones after: the tool fills a
    // list of these per advertisement, so its size is copied every time.
    const field_info *row;
    const char       *name; // row->name, at hand
    int64_t           integer;
    double            number;     // the record's float, widened
    const char       *name_text;  // names (static); null when `spelled` holds the text
    int               decimals;   // row->decimals
    value_kind        kind;       // row->kind
    bool              available;  // false for the not-available NaN, or a code without a name
    char              spelled[5]; // a state byte's number: at most "255"

    // Names; shown on the readable line even when not available (a state
    // without a name as its number: "state 14").
    const char *text() const { return name_text != nullptr ? name_text : spelled; }
};

// By state code: the library's names spelled out, the one vocabulary of
// every output (the library's own short names stay its display names).
struct state_row {
    uint8_t     code;
    const char *word;
};
inline constexpr state_row state_rows[] = {
    {OSTRELBLE_STATE_OFF, "off"},
    {OSTRELBLE_STATE_LOW_POWER, "low power"},
    {OSTRELBLE_STATE_FAULT, "fault"},
    {OSTRELBLE_STATE_BULK, "bulk"},
    {OSTRELBLE_STATE_ABSORPTION, "absorption"},
    {OSTRELBLE_STATE_FLOAT, "float"},
    {OSTRELBLE_STATE_STORAGE, "storage"},
    {OSTRELBLE_STATE_EQUALIZE, "equalize"},
    {OSTRELBLE_STATE_INVERTING, "inverting"},
    {OSTRELBLE_STATE_POWER_SUPPLY, "power supply"},
    {OSTRELBLE_STATE_EXTERNAL_CONTROL, "external control"},
};

// The rows by code, made at compile time: every reading looks one up.
struct state_words_by_code {
    const char *word[256];
};
constexpr state_words_by_code index_state_rows()
{
    state_words_by_code t{};
    for (const state_row &s : state_rows)
        t.word[s.code] = s.word;
    return t;
}
inline constexpr state_words_by_code state_words = index_state_rows();

// A state code as every output names it, a word a user knows ("absorption"
// where the library's display name is "abs"): the readable line, JSON, CSV,
// the page and Home Assistant's enum options. nullptr for a code the library
// has no name for.
inline const char *state_word(uint8_t code)
{
    return state_words.word[code];
}

// Steps of 10^-decimals, the one rounding every output and the Python
// package use: half-way to even, as the FPU rounds.
inline double step_scale(int decimals)
{
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    return scale;
}

// The table. Columns: name, title, text label, Prometheus stem, Home
// Assistant device class, state class and entity category, kind, unit,
// decimals, hex digits, readable line, Home Assistant entity.
namespace rows {

// One row a line, to compare with the record layouts line by line.
// clang-format off
using k = value_kind;
using u = unit;
using s = shown;
using e = entity;
constexpr const char *none = nullptr;
constexpr const char *meas = "measurement";

// Every record starts with these: they say what the advertisement is.
inline constexpr field_info header[] = {
    {"type", "Type", "", none, none, none, none, k::integer, u::none, 0, 0, s::never, e::none},
    {"type_name", "Type name", "", none, none, none, none, k::text, u::none, 0, 0, s::never, e::none},
    {"record_type", "Record type", "", none, none, none, none, k::integer, u::none, 0, 0, s::never, e::none},
    {"record_type_name", "Record type name", "", none, none, none, none, k::text, u::none, 0, 0, s::never, e::none},
    {"model_id", "Model", "", none, none, none, none, k::integer, u::none, 0, 0, s::never, e::none},
    {"readout_type", "Readout type", "", none, none, none, none, k::integer, u::none, 0, 0, s::never, e::none},
    {"nonce", "Nonce", "", none, none, none, none, k::integer, u::none, 0, 0, s::never, e::none},
};

// The state byte as code and name; the name is the entity, an enum.
inline constexpr field_info state      = {"state", "State", "", "state", none, none, none, k::integer, u::none, 0, 0, s::never, e::none};
inline constexpr field_info state_name = {"state_name", "State", "state", none, "enum", none, none, k::text, u::none, 0, 0, s::always, e::always};
// Device error codes travel as sent; the library names none but "no error".
inline constexpr field_info error      = {"error", "Error", "error", "error", none, none, "diagnostic", k::integer, u::none, 0, 0, s::nonzero, e::always};
inline constexpr field_info error_name = {"error_name", "Error name", "", none, none, none, none, k::text, u::none, 0, 0, s::never, e::none};

inline constexpr field_info solar[] = {
    state, state_name, error, error_name,
    {"battery_voltage_v", "Battery voltage", "battery", "battery_voltage", "voltage", meas, none, k::number, u::volt, 2, 0, s::always, e::always},
    {"battery_current_a", "Battery current", "current", "battery_current", "current", meas, none, k::number, u::ampere, 1, 0, s::always, e::always},
    {"pv_power_w", "PV power", "pv", "pv_power", "power", meas, none, k::number, u::watt, 0, 0, s::always, e::always},
    {"yield_today_wh", "Yield today", "yield", "yield_today", "energy", "total_increasing", none, k::integer, u::watt_hour, 0, 0, s::always, e::always},
    {"load_current_a", "Load current", "load", "load_current", "current", meas, none, k::number, u::ampere, 1, 0, s::always, e::always},
};

inline constexpr field_info batmon[] = {
    {"voltage_v", "Voltage", "battery", "voltage", "voltage", meas, none, k::number, u::volt, 2, 0, s::always, e::always},
    {"current_a", "Current", "current", "current", "current", meas, none, k::number, u::ampere, 3, 0, s::always, e::always},
    {"soc_percent", "SOC", "soc", "soc", "battery", meas, none, k::number, u::percent, 1, 0, s::always, e::always},
    {"consumed_ah", "Consumed", "consumed", "consumed", none, meas, none, k::number, u::amp_hour, 1, 0, s::always, e::always},
    {"remaining_minutes", "Remaining", "remaining", "remaining", "duration", meas, none, k::integer, u::minute, 0, 0, s::always, e::always},
    // The aux input measures one of the two; the other is n/a.
    {"temperature_c", "Temperature", "temperature", "temperature", "temperature", meas, none, k::number, u::celsius, 2, 0, s::available, e::once_available},
    {"aux_voltage_v", "Aux voltage", "aux", "aux_voltage", "voltage", meas, none, k::number, u::volt, 2, 0, s::available, e::once_available},
    {"aux_mode", "Aux mode", "aux mode", "aux_mode", none, none, none, k::integer, u::none, 0, 0, s::never, e::none},
    {"alarm", "Alarm", "alarm", "alarm", none, none, "diagnostic", k::integer, u::none, 0, 4, s::nonzero, e::always},
};

inline constexpr field_info inverter[] = {
    state, state_name,
    {"battery_voltage_v", "Battery voltage", "battery", "battery_voltage", "voltage", meas, none, k::number, u::volt, 2, 0, s::always, e::always},
    {"battery_current_a", "Battery current", "current", "battery_current", "current", meas, none, k::number, u::ampere, 2, 0, s::always, e::always},
    {"ac_power_w", "AC power", "ac", "ac_power", "power", meas, none, k::number, u::watt, 0, 0, s::always, e::always},
    {"alarms", "Alarms", "alarms", "alarms", none, none, "diagnostic", k::integer, u::none, 0, 2, s::nonzero, e::always},
};

inline constexpr field_info dcdc[] = {
    state, state_name, error, error_name,
    {"input_voltage_v", "Input voltage", "in", "input_voltage", "voltage", meas, none, k::number, u::volt, 2, 0, s::always, e::always},
    {"output_voltage_v", "Output voltage", "out", "output_voltage", "voltage", meas, none, k::number, u::volt, 2, 0, s::always, e::always},
    {"output_current_a", "Output current", "current", "output_current", "current", meas, none, k::number, u::ampere, 2, 0, s::always, e::always},
};

// Chargers with fewer outputs send n/a for the others; the line skips them.
inline constexpr field_info ac_charger[] = {
    state, state_name, error, error_name,
    {"voltage1_v", "Voltage 1", "out1", "voltage1", "voltage", meas, none, k::number, u::volt, 2, 0, s::always, e::always},
    {"current1_a", "Current 1", "current1", "current1", "current", meas, none, k::number, u::ampere, 1, 0, s::always, e::always},
    {"voltage2_v", "Voltage 2", "out2", "voltage2", "voltage", meas, none, k::number, u::volt, 2, 0, s::available, e::once_available},
    {"current2_a", "Current 2", "current2", "current2", "current", meas, none, k::number, u::ampere, 1, 0, s::available, e::once_available},
    {"voltage3_v", "Voltage 3", "out3", "voltage3", "voltage", meas, none, k::number, u::volt, 2, 0, s::available, e::once_available},
    {"current3_a", "Current 3", "current3", "current3", "current", meas, none, k::number, u::ampere, 1, 0, s::available, e::once_available},
    {"temperature_c", "Temperature", "temperature", "temperature", "temperature", meas, none, k::number, u::celsius, 0, 0, s::always, e::always},
    {"ac_current_a", "AC current", "ac", "ac_current", "current", meas, none, k::number, u::ampere, 1, 0, s::always, e::always},
};
// clang-format on

} // namespace rows

// The families the table has rows for, by the record's `type`.
struct family_rows {
    ostrelble_device_type type;
    const field_info     *rows;
    size_t                count;
};
inline constexpr family_rows families[] = {
    {OSTRELBLE_DEV_SOLAR_CHARGER, rows::solar, sizeof rows::solar / sizeof rows::solar[0]},
    {OSTRELBLE_DEV_BATTERY_MONITOR, rows::batmon, sizeof rows::batmon / sizeof rows::batmon[0]},
    {OSTRELBLE_DEV_INVERTER, rows::inverter, sizeof rows::inverter / sizeof rows::inverter[0]},
    {OSTRELBLE_DEV_DCDC_CONVERTER, rows::dcdc, sizeof rows::dcdc / sizeof rows::dcdc[0]},
    {OSTRELBLE_DEV_AC_CHARGER, rows::ac_charger, sizeof rows::ac_charger / sizeof rows::ac_charger[0]},
};
constexpr size_t header_count = sizeof rows::header / sizeof rows::header[0];

// The fields of one record, in order, without allocating: the tool runs
// this once per advertisement. Every record is the header and one family's
// rows, and each_field refuses to compile a family that does not fit.
class field_list {
public:
    static constexpr size_t capacity = 24; // the AC charger's 19 and room to grow
    void                    clear() { count_ = 0; }
    void                    push(const field &f) { items_[count_++] = f; }
    field                  &back() { return items_[count_ - 1]; }
    const field            *begin() const { return items_; }
    const field            *end() const { return items_ + count_; }
    size_t                  size() const { return count_; }
    const field            &operator[](size_t i) const { return items_[i]; }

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

// Values that are names: the code comes with them.
struct state_name_of {
    uint8_t code;
};
struct error_name_of {
    uint8_t code;
};
struct type_name_of {
    uint32_t code;
};

template <class V> constexpr value_kind kind_of()
{
    if constexpr (std::is_same_v<V, float>)
        return value_kind::number;
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>)
        return value_kind::integer;
    else
        return value_kind::text;
}

OSTRELBLE_FIELD_INLINE field base(const field_info &row)
{
    field f{&row, row.name, 0, 0.0, "", row.decimals, row.kind, true, {}};
    return f;
}

OSTRELBLE_FIELD_INLINE field make(const field_info &row, float v)
{
    field f     = base(row);
    f.number    = static_cast<double>(v);
    f.available = !isnan(v);
    return f;
}

template <class V, std::enable_if_t<std::is_integral_v<V> || std::is_enum_v<V>, int> = 0>
OSTRELBLE_FIELD_INLINE field make(const field_info &row, V v)
{
    field f   = base(row);
    f.integer = static_cast<int64_t>(v);
    return f;
}

OSTRELBLE_FIELD_INLINE field make(const field_info &row, type_name_of v)
{
    field f     = base(row);
    f.name_text = ostrelble_device_type_str(static_cast<ostrelble_device_type>(v.code));
    return f;
}

// A byte the library has no name for has a null name, and the readable
// line shows its number ("state 14").
OSTRELBLE_FIELD_INLINE field make(const field_info &row, state_name_of v)
{
    field f     = base(row);
    f.name_text = state_word(v.code);
    if (f.name_text == nullptr) {
        // the number alone ("state" is the label); no printf on the hot path
        char *p = f.spelled;
        if (v.code >= 100)
            *p++ = static_cast<char>('0' + v.code / 100);
        if (v.code >= 10)
            *p++ = static_cast<char>('0' + v.code / 10 % 10);
        *p++        = static_cast<char>('0' + v.code % 10);
        *p          = '\0';
        f.name_text = nullptr;
        f.available = false;
    }
    return f;
}

OSTRELBLE_FIELD_INLINE field make(const field_info &row, error_name_of v)
{
    field f     = base(row);
    f.name_text = v.code == 0 ? "no error" : "";
    f.available = v.code == 0;
    return f;
}

template <const auto &Rows, class Out, class... V, size_t... I>
OSTRELBLE_FIELD_INLINE void put_each(Out &out, std::index_sequence<I...>, const V &...v)
{
    static_assert(((Rows[I].kind == kind_of<V>()) && ...), "a value of the row's kind");
    (out.push(make(Rows[I], v)), ...);
}

// One value per row of `Rows`, in the rows' order.
template <const auto &Rows, class Out, class... V> OSTRELBLE_FIELD_INLINE void put(Out &out, const V &...v)
{
    constexpr size_t count = sizeof Rows / sizeof Rows[0];
    static_assert(sizeof...(V) == count, "one value for each row of the table");
    static_assert(header_count + count <= field_list::capacity, "a record of the table does not fit field_list");
    put_each<Rows>(out, std::index_sequence_for<V...>{}, v...);
}

template <class Out> OSTRELBLE_FIELD_INLINE void solar(Out &out, const ostrelble_solar_t &v)
{
    put<rows::solar>(out, v.state, state_name_of{v.state}, v.error, error_name_of{v.error}, v.battery_voltage,
                     v.battery_current, v.pv_power, v.yield_today_wh, v.load_current);
}

template <class Out> OSTRELBLE_FIELD_INLINE void batmon(Out &out, const ostrelble_batmon_t &v)
{
    put<rows::batmon>(out, v.voltage, v.current, v.soc, v.consumed_ah, v.remaining_minutes, v.temperature,
                      v.aux_voltage, v.aux_mode, v.alarm);
}

template <class Out> OSTRELBLE_FIELD_INLINE void inverter(Out &out, const ostrelble_inverter_t &v)
{
    put<rows::inverter>(out, v.state, state_name_of{v.state}, v.battery_voltage, v.battery_current, v.ac_power,
                        v.alarms);
}

template <class Out> OSTRELBLE_FIELD_INLINE void dcdc(Out &out, const ostrelble_dcdc_t &v)
{
    put<rows::dcdc>(out, v.state, state_name_of{v.state}, v.error, error_name_of{v.error}, v.input_voltage,
                    v.output_voltage, v.output_current);
}

template <class Out> OSTRELBLE_FIELD_INLINE void ac_charger(Out &out, const ostrelble_ac_charger_t &v)
{
    put<rows::ac_charger>(out, v.state, state_name_of{v.state}, v.error, error_name_of{v.error}, v.voltage1, v.current1,
                          v.voltage2, v.current2, v.voltage3, v.current3, v.temperature, v.ac_current);
}

} // namespace fields_detail

// The table's values, for any `out` with push(const field &): field_list
// keeps the fields, the JSON writer writes each as it comes (the fields
// then need not be stored). The header rows, then the rows of the family
// that `type` selects.
template <class Out> OSTRELBLE_FIELD_INLINE void each_field(const ostrelble_record_t &rec, Out &out)
{
    using namespace fields_detail;
    const uint32_t type = static_cast<uint32_t>(rec.type);
    put<rows::header>(out, rec.type, type_name_of{type}, rec.record_type, type_name_of{rec.record_type}, rec.model_id,
                      rec.readout_type, rec.nonce);
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: solar(out, rec.u.solar); break;
    case OSTRELBLE_DEV_BATTERY_MONITOR: batmon(out, rec.u.batmon); break;
    case OSTRELBLE_DEV_INVERTER: inverter(out, rec.u.inverter); break;
    case OSTRELBLE_DEV_DCDC_CONVERTER: dcdc(out, rec.u.dcdc); break;
    case OSTRELBLE_DEV_AC_CHARGER: ac_charger(out, rec.u.ac); break;
    default: break;
    }
}

// The same fields into a list.
void record_fields(const ostrelble_record_t &rec, field_list &out);

// Every field name of the table, header first, then each family's new ones
// in the order of `families`.
std::vector<std::string> all_field_names();

// Why a decoded record cannot be right, into `why` ("state 150 has no
// name"), or false when nothing says so. The key-check byte is one byte:
// one wrong key in 256 passes it and decodes to noise, and a state code the
// library has no name for is the noise a reading shows. Inline: the tool
// asks for every reading.
bool        say_implausible(uint8_t state, char *why, size_t size);
inline bool implausible(const ostrelble_record_t &rec, char *why, size_t size)
{
    uint8_t state = 0;
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: state = rec.u.solar.state; break;
    case OSTRELBLE_DEV_INVERTER: state = rec.u.inverter.state; break;
    case OSTRELBLE_DEV_DCDC_CONVERTER: state = rec.u.dcdc.state; break;
    case OSTRELBLE_DEV_AC_CHARGER: state = rec.u.ac.state; break;
    default: return false; // the battery monitor sends no state
    }
    return state_word(state) == nullptr && say_implausible(state, why, size);
}

// A measurement rounded to its decimals as a double that prints in the
// shortest form, never -0: what number_text.h writes, for the Python package.
double rounded(double value, int decimals);

} // namespace fields

#endif
