// SPDX-License-Identifier: MIT
#include "record_encoder.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace encode {

namespace {

// How one field's value travels: value = raw x step + offset, raw from
// raw_min to raw_max; `sentinel` (when has_sentinel) is the raw value that
// stands for not available. The step is the field table's decimals, so a
// value at the table's resolution is a whole raw number.
struct codec {
    const char *name;
    double      step;
    double      offset;
    int64_t     raw_min;
    int64_t     raw_max;
    bool        has_sentinel;
    int64_t     sentinel;
};

constexpr int64_t s16_min = -32768, s16_max = 32767, u16_max = 65535;

// Rows per family: the field names are the field table's.
constexpr codec solar_codecs[] = {
    {"state", 1, 0, 0, 255, false, 0},
    {"error", 1, 0, 0, 255, false, 0},
    {"battery_voltage_v", 0.01, 0, s16_min, s16_max, false, 0},
    {"battery_current_a", 0.1, 0, s16_min, s16_max, false, 0},
    {"pv_power_w", 1, 0, 0, u16_max, false, 0},
    {"yield_today_wh", 10, 0, 0, u16_max, false, 0},
    {"load_current_a", 0.1, 0, 0, 0x1FE, true, 0x1FF},
};
constexpr codec batmon_codecs[] = {
    {"voltage_v", 0.01, 0, s16_min, s16_max, false, 0},
    {"current_a", 0.001, 0, -(1 << 21), (1 << 21) - 1, false, 0},
    {"soc_percent", 0.1, 0, 0, 0x3FF, false, 0},
    {"consumed_ah", -0.1, 0, 0, 0xFFFFF, false, 0}, // sent as a count, read negated
    {"remaining_minutes", 1, 0, 0, u16_max, false, 0},
    {"temperature_c", 0.01, -273.15, 0, u16_max, false, 0}, // hundredths of a kelvin
    {"aux_voltage_v", 0.01, 0, 0, u16_max, false, 0},
    {"aux_mode", 1, 0, 0, 3, false, 0},
    {"alarm", 1, 0, 0, u16_max, false, 0},
};
constexpr codec inverter_codecs[] = {
    {"state", 1, 0, 0, 255, false, 0},
    {"battery_voltage_v", 0.01, 0, 0, u16_max, false, 0},
    {"battery_current_a", 0.01, 0, s16_min, s16_max, false, 0},
    {"ac_power_w", 1, 0, -(1 << 23), (1 << 23) - 1, false, 0},
    {"alarms", 1, 0, 0, 255, false, 0},
};
constexpr codec dcdc_codecs[] = {
    {"state", 1, 0, 0, 255, false, 0},
    {"error", 1, 0, 0, 255, false, 0},
    {"input_voltage_v", 0.01, 0, 0, u16_max, false, 0},
    {"output_voltage_v", 0.01, 0, 0, u16_max, false, 0},
    {"output_current_a", 0.01, 0, 0, u16_max, false, 0},
};
constexpr codec ac_codecs[] = {
    {"state", 1, 0, 0, 255, false, 0},
    {"error", 1, 0, 0, 255, false, 0},
    {"voltage1_v", 0.01, 0, 0, 0x1FFE, true, 0x1FFF},
    {"current1_a", 0.1, 0, 0, 0x7FE, true, 0x7FF},
    {"voltage2_v", 0.01, 0, 0, 0x1FFE, true, 0x1FFF},
    {"current2_a", 0.1, 0, 0, 0x7FE, true, 0x7FF},
    {"voltage3_v", 0.01, 0, 0, 0x1FFE, true, 0x1FFF},
    {"current3_a", 0.1, 0, 0, 0x7FE, true, 0x7FF},
    {"temperature_c", 1, -40, 0, 0x7E, true, 0x7F},
    {"ac_current_a", 0.1, 0, 0, 0x1FE, true, 0x1FF},
};

struct family_codecs {
    ostrelble_device_type type;
    const codec          *codecs;
    size_t                count;
    size_t                size; // payload bytes of the layout
};
constexpr family_codecs layouts[] = {
    {OSTRELBLE_DEV_SOLAR_CHARGER, solar_codecs, sizeof solar_codecs / sizeof solar_codecs[0], 12},
    {OSTRELBLE_DEV_BATTERY_MONITOR, batmon_codecs, sizeof batmon_codecs / sizeof batmon_codecs[0], 15},
    {OSTRELBLE_DEV_INVERTER, inverter_codecs, sizeof inverter_codecs / sizeof inverter_codecs[0], 10},
    {OSTRELBLE_DEV_DCDC_CONVERTER, dcdc_codecs, sizeof dcdc_codecs / sizeof dcdc_codecs[0], 8},
    {OSTRELBLE_DEV_AC_CHARGER, ac_codecs, sizeof ac_codecs / sizeof ac_codecs[0], 13},
};

const family_codecs *layout_of(ostrelble_device_type family)
{
    for (const family_codecs &f : layouts)
        if (f.type == family)
            return &f;
    return nullptr;
}

const codec *codec_of(const family_codecs &f, const char *name)
{
    for (size_t i = 0; i < f.count; ++i)
        if (strcmp(f.codecs[i].name, name) == 0)
            return &f.codecs[i];
    return nullptr;
}

int decimals_of(ostrelble_device_type family, const char *name)
{
    if (const fields::family_rows *rows = rows_of(family))
        for (size_t i = 0; i < rows->count; ++i)
            if (strcmp(rows->rows[i].name, name) == 0)
                return rows->rows[i].decimals;
    return 0;
}

std::string number(double v, int decimals)
{
    char text[48];
    snprintf(text, sizeof text, "%.*f", decimals, v == 0.0 ? 0.0 : v);
    return text;
}

std::string range_of(ostrelble_device_type family, const codec &c)
{
    const int    decimals = decimals_of(family, c.name);
    const double a        = static_cast<double>(c.raw_min) * c.step + c.offset;
    const double b        = static_cast<double>(c.raw_max) * c.step + c.offset;
    std::string  text     = number(a < b ? a : b, decimals) + " to " + number(a < b ? b : a, decimals);
    if (c.step != 1 && c.step != -1 && c.offset == 0 && decimals == 0)
        text += " in steps of " + number(c.step, 0);
    if (c.has_sentinel)
        text += ", or null (not available)";
    return text;
}

// Turns values into raw numbers, or says which field could not be sent.
struct packer {
    ostrelble_device_type family;
    const family_codecs  &layout;
    std::string          &error;

    const codec &of(const char *name) const { return *codec_of(layout, name); }

    bool fail(const codec &c, const std::string &what) const
    {
        error = std::string(c.name) + ": " + what + " (" + range_of(family, c) + ")";
        return false;
    }

    bool number(const char *name, float v, int64_t &raw) const
    {
        const codec &c = of(name);
        if (isnan(v)) {
            if (!c.has_sentinel)
                return fail(c, "cannot be null");
            raw = c.sentinel;
            return true;
        }
        const double steps = nearbyint((static_cast<double>(v) - c.offset) / c.step);
        if (!(steps >= static_cast<double>(c.raw_min) && steps <= static_cast<double>(c.raw_max)))
            return fail(c, encode::number(static_cast<double>(v), decimals_of(family, name)) + " is out of range");
        raw = static_cast<int64_t>(steps);
        return true;
    }

    bool integer(const char *name, int64_t v, int64_t &raw) const
    {
        const codec &c = of(name);
        if (c.step == 1) {
            raw = v;
        } else { // the solar yield: a count of 10 Wh
            const double steps = nearbyint(static_cast<double>(v) / c.step);
            raw                = static_cast<int64_t>(steps);
        }
        if (raw < c.raw_min || raw > c.raw_max)
            return fail(c, std::to_string(v) + " is out of range");
        return true;
    }
};

// Payload bits, lowest first, as the decoder numbers them; bits outside
// [at, at + width) are left as they are.
void put_bits(uint8_t *p, size_t at, unsigned width, int64_t value)
{
    const uint64_t v = static_cast<uint64_t>(value);
    for (unsigned k = 0; k < width; ++k) {
        const size_t  bit  = at + k;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((v >> k) & 1u)
            p[bit / 8] = static_cast<uint8_t>(p[bit / 8] | mask);
        else
            p[bit / 8] = static_cast<uint8_t>(p[bit / 8] & ~mask);
    }
}

void put_byte(uint8_t *p, size_t at, int64_t v)
{
    put_bits(p, at * 8, 8, v);
}
void put_word(uint8_t *p, size_t at, int64_t v)
{
    put_bits(p, at * 8, 16, v);
}

bool solar(const packer &k, const ostrelble_solar_t &v, uint8_t *p)
{
    int64_t state = 0, error = 0, bv = 0, bc = 0, pv = 0, yield = 0, load = 0;
    if (!k.integer("state", v.state, state) || !k.integer("error", v.error, error) ||
        !k.number("battery_voltage_v", v.battery_voltage, bv) ||
        !k.number("battery_current_a", v.battery_current, bc) || !k.number("pv_power_w", v.pv_power, pv) ||
        !k.integer("yield_today_wh", v.yield_today_wh, yield) || !k.number("load_current_a", v.load_current, load))
        return false;
    put_byte(p, 0, state);
    put_byte(p, 1, error);
    put_word(p, 2, bv);
    put_word(p, 4, bc);
    put_word(p, 6, yield);
    put_word(p, 8, pv);
    put_bits(p, 80, 9, load);
    return true;
}

bool batmon(const packer &k, const ostrelble_batmon_t &v, uint8_t *p)
{
    int64_t remaining = 0, voltage = 0, alarm = 0, mode = 0, current = 0, consumed = 0, soc = 0, aux = 0;
    if (!k.integer("remaining_minutes", v.remaining_minutes, remaining) || !k.number("voltage_v", v.voltage, voltage) ||
        !k.integer("alarm", v.alarm, alarm) || !k.integer("aux_mode", v.aux_mode, mode) ||
        !k.number("current_a", v.current, current) || !k.number("soc_percent", v.soc, soc))
        return false;
    // Consumed charge is never positive; -0.0 and 0.0 both send 0.
    const float used = v.consumed_ah == 0.0f ? 0.0f : v.consumed_ah;
    if (!k.number("consumed_ah", used, consumed))
        return false;
    // The auxiliary word carries what aux_mode says; the other field is null.
    const bool temperature = mode == 2, voltage_in = mode == 0;
    if (!temperature && !isnan(v.temperature))
        return k.fail(k.of("temperature_c"), "needs aux_mode 2 (it is " + std::to_string(mode) + ")");
    if (!voltage_in && !isnan(v.aux_voltage))
        return k.fail(k.of("aux_voltage_v"), "needs aux_mode 0 (it is " + std::to_string(mode) + ")");
    if (temperature && !k.number("temperature_c", v.temperature, aux))
        return false;
    if (voltage_in && !k.number("aux_voltage_v", v.aux_voltage, aux))
        return false;
    put_word(p, 0, remaining);
    put_word(p, 2, voltage);
    put_word(p, 4, alarm);
    if (temperature || voltage_in)
        put_word(p, 6, aux);
    put_bits(p, 64, 2, mode);
    put_bits(p, 66, 22, current);
    put_bits(p, 88, 20, consumed);
    put_bits(p, 108, 10, soc);
    return true;
}

bool inverter(const packer &k, const ostrelble_inverter_t &v, uint8_t *p)
{
    int64_t state = 0, bv = 0, bc = 0, power = 0, alarms = 0;
    if (!k.integer("state", v.state, state) || !k.number("battery_voltage_v", v.battery_voltage, bv) ||
        !k.number("battery_current_a", v.battery_current, bc) || !k.number("ac_power_w", v.ac_power, power) ||
        !k.integer("alarms", v.alarms, alarms))
        return false;
    put_byte(p, 0, state);
    put_word(p, 2, bv);
    put_word(p, 4, bc);
    put_bits(p, 48, 24, power);
    put_byte(p, 9, alarms);
    return true;
}

bool dcdc(const packer &k, const ostrelble_dcdc_t &v, uint8_t *p)
{
    int64_t state = 0, error = 0, in = 0, out = 0, current = 0;
    if (!k.integer("state", v.state, state) || !k.integer("error", v.error, error) ||
        !k.number("input_voltage_v", v.input_voltage, in) || !k.number("output_voltage_v", v.output_voltage, out) ||
        !k.number("output_current_a", v.output_current, current))
        return false;
    put_byte(p, 0, state);
    put_byte(p, 1, error);
    put_word(p, 2, in);
    put_word(p, 4, out);
    put_word(p, 6, current);
    return true;
}

// The AC charger's 104-bit stream: ten fields end to end.
bool ac_charger(const packer &k, const ostrelble_ac_charger_t &v, uint8_t *p)
{
    struct part {
        const char *name;
        float       value;
        unsigned    width;
    };
    const part parts[] = {
        {"voltage1_v", v.voltage1, 13},      {"current1_a", v.current1, 11},    {"voltage2_v", v.voltage2, 13},
        {"current2_a", v.current2, 11},      {"voltage3_v", v.voltage3, 13},    {"current3_a", v.current3, 11},
        {"temperature_c", v.temperature, 7}, {"ac_current_a", v.ac_current, 9},
    };
    int64_t state = 0, error = 0, raw[8] = {0};
    if (!k.integer("state", v.state, state) || !k.integer("error", v.error, error))
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (!k.number(parts[i].name, parts[i].value, raw[i]))
            return false;
    size_t at = 0;
    put_bits(p, at, 8, state), at += 8;
    put_bits(p, at, 8, error), at += 8;
    for (size_t i = 0; i < 8; ++i)
        put_bits(p, at, parts[i].width, raw[i]), at += parts[i].width;
    return true;
}

} // namespace

ostrelble_device_type family_of(uint8_t record_type)
{
    switch (record_type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: return OSTRELBLE_DEV_SOLAR_CHARGER;
    case OSTRELBLE_DEV_BATTERY_MONITOR: return OSTRELBLE_DEV_BATTERY_MONITOR;
    case OSTRELBLE_DEV_INVERTER:
    case OSTRELBLE_DEV_INVERTER_HX:
    case OSTRELBLE_DEV_COMBI_HX:
    case OSTRELBLE_DEV_PH_BUS: return OSTRELBLE_DEV_INVERTER;
    case OSTRELBLE_DEV_DCDC_CONVERTER: return OSTRELBLE_DEV_DCDC_CONVERTER;
    case OSTRELBLE_DEV_AC_CHARGER: return OSTRELBLE_DEV_AC_CHARGER;
    default: return static_cast<ostrelble_device_type>(0);
    }
}

const fields::family_rows *rows_of(ostrelble_device_type family)
{
    for (const fields::family_rows &f : fields::families)
        if (f.type == family)
            return &f;
    return nullptr;
}

size_t layout_size(ostrelble_device_type family)
{
    const family_codecs *f = layout_of(family);
    return f != nullptr ? f->size : 0;
}

std::string range_text(ostrelble_device_type family, const char *field_name)
{
    const family_codecs *f = layout_of(family);
    const codec         *c = f != nullptr ? codec_of(*f, field_name) : nullptr;
    return c != nullptr ? range_of(family, *c) : std::string();
}

bool write_payload(const ostrelble_record_t &rec, uint8_t plain[payload_max], std::string &error)
{
    const family_codecs *layout = layout_of(rec.type);
    if (layout == nullptr) {
        error = "type " + std::to_string(static_cast<int>(rec.type)) + " has no payload layout";
        return false;
    }
    const packer k{rec.type, *layout, error};
    switch (rec.type) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: return solar(k, rec.u.solar, plain);
    case OSTRELBLE_DEV_BATTERY_MONITOR: return batmon(k, rec.u.batmon, plain);
    case OSTRELBLE_DEV_INVERTER: return inverter(k, rec.u.inverter, plain);
    case OSTRELBLE_DEV_DCDC_CONVERTER: return dcdc(k, rec.u.dcdc, plain);
    case OSTRELBLE_DEV_AC_CHARGER: return ac_charger(k, rec.u.ac, plain);
    default: return false;
    }
}

bool seal(const header &h, const uint8_t key[16], const uint8_t *plain, size_t len, std::vector<uint8_t> &out,
          ostrelble_aes_ctr_fn cipher, void *user)
{
    // The decoder's counter block: the nonce as sent, then fourteen zeros.
    uint8_t counter[16] = {0};
    counter[0]          = static_cast<uint8_t>(h.nonce & 0xFFu);
    counter[1]          = static_cast<uint8_t>(h.nonce >> 8);
    std::vector<uint8_t> adv(header_size + len);
    write_header(h, key[0], adv.data());
    if (cipher == nullptr) {
        cipher = ostrelble_aes_ctr_default;
        user   = nullptr;
    }
    if (len != 0 && cipher(key, counter, plain, adv.data() + header_size, len, user) != 0)
        return false;
    out = std::move(adv);
    return true;
}

bool encode_record(const ostrelble_record_t &rec, const header &h, const uint8_t key[16],
                   const std::vector<uint8_t> &base, std::vector<uint8_t> &out, std::string &error,
                   ostrelble_aes_ctr_fn cipher)
{
    const ostrelble_device_type family = family_of(h.record_type);
    if (family == 0 || family != rec.type) {
        error = "record type " + std::to_string(h.record_type) + " (" +
                ostrelble_device_type_str(static_cast<ostrelble_device_type>(h.record_type)) + ") " +
                (family == 0 ? "has no payload layout" : "does not use this reading's layout");
        return false;
    }
    if (base.size() > payload_max) {
        error = "the payload holds at most " + std::to_string(payload_max) + " bytes, not " +
                std::to_string(base.size());
        return false;
    }
    uint8_t plain[payload_max] = {0};
    if (!base.empty())
        memcpy(plain, base.data(), base.size());
    if (!write_payload(rec, plain, error))
        return false;
    const size_t len = base.size() > layout_size(family) ? base.size() : layout_size(family);
    const bool   ok  = seal(h, key, plain, len, out, cipher);
    memset(plain, 0, sizeof plain);
    if (!ok)
        error = "the cipher failed";
    return ok;
}

} // namespace encode
