// SPDX-License-Identifier: MIT
#include "reading_values.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <variant>

namespace encode {

namespace {

// Where a field's value goes in the record.
using target = std::variant<float *, uint8_t *, uint16_t *, uint32_t *>;

struct slot {
    const char *name;
    target      at;
};

std::vector<slot> slots_of(ostrelble_record_t &rec)
{
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: {
        ostrelble_solar_t &v = rec.u.solar;
        return {{"state", &v.state},
                {"error", &v.error},
                {"battery_voltage_v", &v.battery_voltage},
                {"battery_current_a", &v.battery_current},
                {"pv_power_w", &v.pv_power},
                {"yield_today_wh", &v.yield_today_wh},
                {"load_current_a", &v.load_current}};
    }
    case OSTRELBLE_DEV_BATTERY_MONITOR: {
        ostrelble_batmon_t &v = rec.u.batmon;
        return {{"voltage_v", &v.voltage},
                {"current_a", &v.current},
                {"soc_percent", &v.soc},
                {"consumed_ah", &v.consumed_ah},
                {"remaining_minutes", &v.remaining_minutes},
                {"temperature_c", &v.temperature},
                {"aux_voltage_v", &v.aux_voltage},
                {"aux_mode", &v.aux_mode},
                {"alarm", &v.alarm}};
    }
    case OSTRELBLE_DEV_INVERTER: {
        ostrelble_inverter_t &v = rec.u.inverter;
        return {{"state", &v.state},
                {"battery_voltage_v", &v.battery_voltage},
                {"battery_current_a", &v.battery_current},
                {"ac_power_w", &v.ac_power},
                {"alarms", &v.alarms}};
    }
    case OSTRELBLE_DEV_DCDC_CONVERTER: {
        ostrelble_dcdc_t &v = rec.u.dcdc;
        return {{"state", &v.state},
                {"error", &v.error},
                {"input_voltage_v", &v.input_voltage},
                {"output_voltage_v", &v.output_voltage},
                {"output_current_a", &v.output_current}};
    }
    case OSTRELBLE_DEV_AC_CHARGER: {
        ostrelble_ac_charger_t &v = rec.u.ac;
        return {{"state", &v.state},
                {"error", &v.error},
                {"voltage1_v", &v.voltage1},
                {"current1_a", &v.current1},
                {"voltage2_v", &v.voltage2},
                {"current2_a", &v.current2},
                {"voltage3_v", &v.voltage3},
                {"current3_a", &v.current3},
                {"temperature_c", &v.temperature},
                {"ac_current_a", &v.ac_current}};
    }
    default: return {};
    }
}

// What `decode` adds about where a reading came from, and its judgement of it.
constexpr const char *origin_fields[] = {"line", "packet", "time",    "address", "address_type", "rssi_dbm",
                                         "file", "name",   "payload", "adapter", "plausible",    "receiver"};

bool is_origin(const std::string &name)
{
    for (const char *o : origin_fields)
        if (name == o)
            return true;
    return false;
}

const char *family_name(ostrelble_device_type family)
{
    return ostrelble_device_type_str(family);
}

// The family (other than `family`) whose table has this field, or 0.
ostrelble_device_type other_family_with(const std::string &name, ostrelble_device_type family)
{
    for (const fields::family_rows &f : fields::families) {
        if (f.type == family)
            continue;
        for (size_t i = 0; i < f.count; ++i)
            if (name == f.rows[i].name)
                return f.type;
    }
    return static_cast<ostrelble_device_type>(0);
}

std::string field_list_of(ostrelble_device_type family)
{
    std::string                list;
    const fields::family_rows *rows = rows_of(family);
    for (size_t i = 0; rows != nullptr && i < rows->count; ++i)
        list += (list.empty() ? "" : ", ") + std::string(rows->rows[i].name);
    return list;
}

bool named_state(uint8_t code)
{
    return strcmp(ostrelble_state_str(code), "?") != 0;
}

// The words every output shows; the library's short names are read too.
std::string state_names()
{
    std::string list;
    for (const fields::state_row &s : fields::state_rows)
        list += (list.empty() ? "" : ", ") + std::string(s.word);
    return list;
}

bool state_called(uint8_t code, const std::string &name)
{
    const char *word = fields::state_word(code);
    return named_state(code) && ((word != nullptr && name == word) || name == ostrelble_state_str(code));
}

// A whole number from a value, for integer fields and the header.
bool whole(const std::string &name, const value &v, double lo, double hi, const std::string &range, int64_t &out,
           std::string &error)
{
    if (v.is != value::kind::number) {
        error = name + ": " + (v.is == value::kind::null ? "cannot be null" : "'" + v.text + "' is not a number") +
                " (" + range + ")";
        return false;
    }
    if (!(v.number >= lo && v.number <= hi) || v.number != floor(v.number)) {
        char text[40];
        snprintf(text, sizeof text, "%.17g", v.number);
        error = name + ": " + text + (v.number == floor(v.number) ? " is out of range" : " is not a whole number") +
                " (" + range + ")";
        return false;
    }
    out = static_cast<int64_t>(v.number);
    return true;
}

struct builder {
    ostrelble_record_t    &rec;
    const reading_options &options;
    std::string           &error;

    std::optional<int64_t> state, error_code;
    std::optional<value>   state_name, error_name;
    bool                   aux_mode_given = false;

    bool set(const slot &s, const value &v)
    {
        const std::string name  = s.name;
        const std::string range = range_text(rec.type, s.name);
        if (float *const *f = std::get_if<float *>(&s.at)) {
            if (v.is == value::kind::text) {
                error = name + ": '" + v.text + "' is not a number (" + range + ")";
                return false;
            }
            **f = v.is == value::kind::null ? NAN : static_cast<float>(v.number);
            return true;
        }
        // Integer fields: "state" may be given by name.
        if (name == "state" && v.is == value::kind::text) {
            state_name = v;
            return true;
        }
        int64_t      n  = 0;
        const double hi = std::holds_alternative<uint8_t *>(s.at)    ? 255
                          : std::holds_alternative<uint16_t *>(s.at) ? 65535
                                                                     : 4294967295.0;
        const double lo = 0.0;
        if (!whole(name, v, lo, hi, range, n, error))
            return false;
        if (uint8_t *const *b = std::get_if<uint8_t *>(&s.at))
            **b = static_cast<uint8_t>(n);
        else if (uint16_t *const *w = std::get_if<uint16_t *>(&s.at))
            **w = static_cast<uint16_t>(n);
        else
            *std::get<uint32_t *>(s.at) = static_cast<uint32_t>(n);
        if (name == "state")
            state = n;
        if (name == "error")
            error_code = n;
        if (name == "aux_mode")
            aux_mode_given = true;
        return true;
    }

    // State and error: by code or name, and only named ones unless raw.
    bool settle_codes(uint8_t *state_byte, uint8_t *error_byte)
    {
        if (state_byte != nullptr) {
            if (state_name && state_name->is == value::kind::text) {
                int found = -1;
                for (unsigned c = 0; c < 256 && found < 0; ++c)
                    if (state_called(static_cast<uint8_t>(c), state_name->text))
                        found = static_cast<int>(c);
                if (found < 0) {
                    error = "state_name: no state is called '" + state_name->text + "' (" + state_names() + ")";
                    return false;
                }
                if (state && *state != found) {
                    error = "state_name: '" + state_name->text + "' is state " + std::to_string(found) + ", not " +
                            std::to_string(*state);
                    return false;
                }
                *state_byte = static_cast<uint8_t>(found);
            } else if (state_name && state_name->is == value::kind::number) {
                error = "state_name: a name, not a number (" + state_names() + ")";
                return false;
            }
            if (!options.raw_codes && !named_state(*state_byte)) {
                error = "state: " + std::to_string(*state_byte) + " has no name (" + state_names() +
                        "); raw codes send it anyway";
                return false;
            }
        }
        if (error_byte != nullptr) {
            if (error_name && error_name->is != value::kind::null) {
                if (error_name->is != value::kind::text || error_name->text != "no error") {
                    error = "error_name: only 'no error' has a name; give the code as error";
                    return false;
                }
                if (error_code && *error_code != 0) {
                    error = "error_name: 'no error' is error 0, not " + std::to_string(*error_code);
                    return false;
                }
            }
            if (!options.raw_codes && *error_byte != 0) {
                error = "error: " + std::to_string(*error_byte) +
                        " has no name (only 0, no error); raw codes send it anyway";
                return false;
            }
        }
        return true;
    }
};

// A header field of the reading: whole, within its width.
bool header_value(const named_value &nv, double hi, int64_t &out, std::string &error)
{
    return whole(nv.name, nv.v, 0, hi, "0 to " + std::to_string(static_cast<int64_t>(hi)), out, error);
}

} // namespace

bool reading_to_record(const std::vector<named_value> &values, const header_choice &choice,
                       const reading_options &options, ostrelble_record_t &rec, header &h, std::string &error)
{
    // The header first: the record type says which fields belong.
    header_choice from_reading;
    for (const named_value &nv : values) {
        int64_t n = 0;
        if (nv.name == "record_type") {
            if (!header_value(nv, 255, n, error))
                return false;
            from_reading.record_type = static_cast<uint8_t>(n);
        } else if (nv.name == "model_id") {
            if (!header_value(nv, 65535, n, error))
                return false;
            from_reading.model_id = static_cast<uint16_t>(n);
        } else if (nv.name == "readout_type") {
            if (!header_value(nv, 255, n, error))
                return false;
            from_reading.readout_type = static_cast<uint8_t>(n);
        } else if (nv.name == "nonce") {
            if (!header_value(nv, 65535, n, error))
                return false;
            from_reading.nonce = static_cast<uint16_t>(n);
        }
    }
    const std::optional<uint8_t> record_type = choice.record_type ? choice.record_type : from_reading.record_type;
    if (!record_type) {
        error = "no record type: the reading has no record_type and none was given";
        return false;
    }
    const ostrelble_device_type family = family_of(*record_type);
    if (family == 0) {
        error = "record type " + std::to_string(*record_type) + " (" +
                ostrelble_device_type_str(static_cast<ostrelble_device_type>(*record_type)) +
                ") has no payload layout to encode";
        return false;
    }
    h.record_type  = *record_type;
    h.model_id     = choice.model_id.value_or(from_reading.model_id.value_or(0));
    h.readout_type = choice.readout_type.value_or(from_reading.readout_type.value_or(0));
    h.nonce        = choice.nonce.value_or(from_reading.nonce.value_or(0));

    memset(&rec, 0, sizeof rec);
    rec.type                      = family;
    rec.record_type               = h.record_type;
    rec.model_id                  = h.model_id;
    rec.readout_type              = h.readout_type;
    rec.nonce                     = h.nonce;
    const std::vector<slot> slots = slots_of(rec);
    // Left out: not available where the field can say so.
    for (const slot &s : slots)
        if (float *const *f = std::get_if<float *>(&s.at))
            if (range_text(family, s.name).find("null") != std::string::npos)
                **f = NAN;
    if (family == OSTRELBLE_DEV_BATTERY_MONITOR) {
        rec.u.batmon.temperature = NAN;
        rec.u.batmon.aux_voltage = NAN;
    }

    builder                  b{rec, options, error, {}, {}, {}, {}, false};
    std::vector<std::string> seen;
    for (const named_value &nv : values) {
        for (const std::string &s : seen)
            if (s == nv.name) {
                error = nv.name + ": given twice";
                return false;
            }
        seen.push_back(nv.name);
        if (is_origin(nv.name) || nv.name == "record_type" || nv.name == "model_id" || nv.name == "readout_type" ||
            nv.name == "nonce")
            continue;
        if (nv.name == "type") {
            if (nv.v.is != value::kind::number || nv.v.number != static_cast<double>(family)) {
                error = "type: record type " + std::to_string(*record_type) + " decodes as type " +
                        std::to_string(static_cast<int>(family)) + " (" + family_name(family) + ")";
                return false;
            }
            continue;
        }
        if (nv.name == "type_name" || nv.name == "record_type_name") {
            const char *want = nv.name == "type_name"
                                   ? family_name(family)
                                   : ostrelble_device_type_str(static_cast<ostrelble_device_type>(*record_type));
            if (nv.v.is != value::kind::text || nv.v.text != want) {
                error = nv.name + ": record type " + std::to_string(*record_type) + " is '" + want + "'";
                return false;
            }
            continue;
        }
        const bool has_codes = family != OSTRELBLE_DEV_BATTERY_MONITOR;
        if (has_codes && nv.name == "state_name") {
            b.state_name = nv.v;
            continue;
        }
        if (has_codes && family != OSTRELBLE_DEV_INVERTER && nv.name == "error_name") {
            b.error_name = nv.v;
            continue;
        }
        const slot *s = nullptr;
        for (const slot &candidate : slots)
            if (nv.name == candidate.name)
                s = &candidate;
        if (s == nullptr) {
            const ostrelble_device_type other = other_family_with(nv.name, family);
            if (other != 0)
                error = nv.name + ": a field of the " + family_name(other) + ", not of the " + family_name(family);
            else
                error = nv.name + ": no such field (the " + std::string(family_name(family)) +
                        "'s: " + field_list_of(family) + ")";
            return false;
        }
        if (!b.set(*s, nv.v))
            return false;
    }

    if (family == OSTRELBLE_DEV_BATTERY_MONITOR && !b.aux_mode_given)
        rec.u.batmon.aux_mode = !isnan(rec.u.batmon.temperature) ? 2 : !isnan(rec.u.batmon.aux_voltage) ? 0 : 3;
    switch (family) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: return b.settle_codes(&rec.u.solar.state, &rec.u.solar.error);
    case OSTRELBLE_DEV_INVERTER: return b.settle_codes(&rec.u.inverter.state, nullptr);
    case OSTRELBLE_DEV_DCDC_CONVERTER: return b.settle_codes(&rec.u.dcdc.state, &rec.u.dcdc.error);
    case OSTRELBLE_DEV_AC_CHARGER: return b.settle_codes(&rec.u.ac.state, &rec.u.ac.error);
    default: return true;
    }
}

bool parse_assignment(const std::string &text, named_value &out, std::string &error)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        error = "'" + text + "' is not FIELD=VALUE";
        return false;
    }
    out.name              = text.substr(0, eq);
    const std::string rhs = text.substr(eq + 1);
    if (rhs == "null" || rhs == "n/a") {
        out.v = value::none();
        return true;
    }
    char        *end = nullptr;
    const double n   = strtod(rhs.c_str(), &end);
    if (end != nullptr && *end == '\0' && !isspace(static_cast<unsigned char>(rhs[0])))
        out.v = value::of(n);
    else
        out.v = value::of(rhs);
    return true;
}

} // namespace encode
