// SPDX-License-Identifier: MIT
#include "commands/scenario.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/advertisement.h"
#include "keys/key_text.h"

namespace cli {

namespace {

using json = nlohmann::json;

// Turns a JSON scenario into devices whose fields are computed over time, then encodes what a
// device sends at a given moment. parse_scenario reads the top-level settings first, because
// device_of and source_of need the interval and duration as defaults, and each field becomes a
// field_source object. Helpers report bad input by throwing parse_failure, which parse_scenario
// turns into its error text. scenario_player then asks each source for a value, in field order,
// and passes the list to the encoder. Random draws share one generator, so the order of calls is
// part of the result.
constexpr double day_s = 86400;
constexpr double pi    = 3.14159265358979323846;

struct parse_failure {
    std::string text;
};

// Being noreturn lets value_of, source_of and record_type_of end in a call to this without a
// return statement. parse_failure has no base class, so a handler for std::exception does not
// catch it.
[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw parse_failure{where + ": " + what};
}

double number_of(const json &j, const std::string &where)
{
    if (!j.is_number())
        fail(where, "expected a number");
    return j.get<double>();
}

// The fallback covers only an absent member. One that is present with another type, null included,
// still fails in number_of.
double number_at(const json &obj, const char *name, const std::string &where, std::optional<double> fallback = {})
{
    if (!obj.contains(name)) {
        if (fallback)
            return *fallback;
        fail(where, std::string("needs '") + name + "'");
    }
    return number_of(obj.at(name), where + "." + name);
}

double seconds_of(const json &j, const std::string &where)
{
    double s = 0;
    if (j.is_number())
        s = j.get<double>();
    else if (!j.is_string() || !parse_duration(j.get<std::string>(), s))
        fail(where, "expected seconds, or a duration such as 90s, 15m, 24h, 2d");
    // Written as a negated comparison so that NaN is refused too. The finite check also catches a
    // product that overflowed in parse_duration, which tests only the number before the unit.
    if (!(s >= 0) || !std::isfinite(s))
        fail(where, "expected a duration of 0 or more");
    return s;
}

// "06:30" as seconds since midnight.
double time_of_day(const json &j, const std::string &where)
{
    unsigned h = 0, m = 0;
    char     extra;
    // The trailing %c must not match: "06:30" gives two conversions and passes, while "06:30x"
    // gives three and is refused.
    if (!j.is_string() || sscanf(j.get<std::string>().c_str(), "%u:%u%c", &h, &m, &extra) != 2 || h > 24 || m > 59)
        fail(where, "expected a time of day HH:MM");
    return h * 3600.0 + m * 60.0;
}

encode::value value_of(const json &j, const std::string &where)
{
    if (j.is_null())
        return encode::value::none();
    if (j.is_number())
        return encode::value::of(j.get<double>());
    if (j.is_string())
        return encode::value::of(j.get<std::string>());
    fail(where, "expected a number, a name or null");
}

// Draws nothing from the generator, so adding a constant field leaves the other fields' random
// values as they were.
struct constant : field_source {
    encode::value v;
    explicit constant(encode::value value) : v(std::move(value)) {}
    encode::value at(double, double, double, const std::vector<encode::named_value> &, std::mt19937_64 &) override
    {
        return v;
    }
};

// Half a sine from sunrise to sunset, `min` at night: PV power, say.
struct daily : field_source {
    double min, max, rise, set, noise;
    daily(double lo, double hi, double r, double s, double n) : min(lo), max(hi), rise(r), set(s), noise(n) {}
    encode::value at(double, double local_s, double, const std::vector<encode::named_value> &,
                     std::mt19937_64 &rng) override
    {
        // Night returns before the noise draw, so a noisy field uses random numbers only in
        // daylight.
        if (local_s <= rise || local_s >= set)
            return encode::value::of(min);
        // With sunrise 06:00, sunset 20:00, min 0 and max 300, 13:00 is half way and gives 300,
        // and 08:20 is a sixth of the way and gives 150.
        double v = min + (max - min) * std::sin(pi * (local_s - rise) / (set - rise));
        // Noise is a share of the value: 0.1 scales it by 0.9 to 1.1. The clamp below keeps the
        // result within the bounds, so at the peak noise can only lower it.
        if (noise > 0)
            v *= 1 + std::uniform_real_distribution<double>(-noise, noise)(rng);
        return encode::value::of(std::clamp(v, min, max));
    }
};

// From `from` to `to` over the period (the scenario's duration unless
// given), then again.
struct ramp : field_source {
    double from, to, period;
    ramp(double f, double t, double p) : from(f), to(t), period(p) {}
    encode::value at(double t, double, double, const std::vector<encode::named_value> &, std::mt19937_64 &) override
    {
        // A period of 0 would make fmod return NaN, so the value then stays at `from`. From 0 to
        // 100 over 60 s, t = 45 gives 75, and t = 60 is back at 0.
        const double share = period > 0 ? std::fmod(t, period) / period : 0;
        return encode::value::of(from + (to - from) * share);
    }
};

// A random walk, at most `step` either way per advertisement, kept within
// its bounds by reflection.
struct walk : field_source {
    double now, step, min, max;
    bool   started = false;
    walk(double start, double s, double lo, double hi) : now(start), step(s), min(lo), max(hi) {}
    encode::value at(double, double, double, const std::vector<encode::named_value> &, std::mt19937_64 &rng) override
    {
        // The first call returns the start value without a step and without a draw.
        if (started)
            now += std::uniform_real_distribution<double>(-step, step)(rng);
        started = true;
        // With bounds 0 and 10, 12 reflects to 8. A step longer than the range could reflect past
        // the other side, as 25 would to -5, so the result is held at min.
        if (now > max)
            now = std::max(min, 2 * max - now);
        if (now < min)
            now = std::min(max, 2 * min - now);
        return encode::value::of(now);
    }
};

// Each call draws afresh, with no memory of the value before, unlike walk.
struct uniform : field_source {
    double min, max;
    uniform(double lo, double hi) : min(lo), max(hi) {}
    encode::value at(double, double, double, const std::vector<encode::named_value> &, std::mt19937_64 &rng) override
    {
        return encode::value::of(std::uniform_real_distribution<double>(min, max)(rng));
    }
};

// Watt-hours of an earlier field in watts, since local midnight: a yield.
struct energy : field_source {
    std::string of;
    // The -1 lies below any time of day, so the first call does not count as a new day.
    double      wh = 0, last_local = -1;
    explicit energy(std::string field) : of(std::move(field)) {}
    encode::value at(double, double local_s, double dt, const std::vector<encode::named_value> &so_far,
                     std::mt19937_64 &) override
    {
        // Local time going backwards is the sign of midnight. The sum is cleared before this
        // interval is added, so an interval that spans midnight counts wholly towards the new day.
        if (local_s < last_local)
            wh = 0; // a new day
        last_local = local_s;
        // Only fields listed earlier are in so_far, so the watts field must come before this one.
        // Its present value is taken for the whole interval: 120 W with dt = 30 adds 1 Wh. The
        // first advertisement has dt 0 and adds nothing.
        for (const encode::named_value &nv : so_far)
            if (nv.name == of && nv.v.is == encode::value::kind::number)
                wh += nv.v.number * dt / 3600;
        // Only the returned value is rounded down; wh keeps the fraction, so small intervals still
        // add up.
        return encode::value::of(std::floor(wh));
    }
};

// A value by time of day: {"06:00": "bulk", "11:00": "abs", ...}.
struct schedule : field_source {
    std::vector<std::pair<double, encode::value>> steps; // by time of day
    encode::value at(double, double local_s, double, const std::vector<encode::named_value> &,
                     std::mt19937_64 &) override
    {
        // Needs at least one step, sorted by time, both of which source_of ensures. With 06:00
        // bulk and 11:00 abs, 05:00 gives abs, carried over from the day before, and 07:00 gives
        // bulk.
        encode::value v = steps.back().second; // before the first: the day's last
        for (const auto &s : steps)
            if (s.first <= local_s)
                v = s.second;
        return v;
    }
};

// Builds the source for one field. A bare number, string or null is short for a constant; an
// object must hold exactly one member, whose key picks the kind and whose value holds the
// settings. The path in `where` grows with each level so that an error names the exact place.
std::unique_ptr<field_source> source_of(const json &j, const std::string &where, double duration)
{
    if (!j.is_object())
        return std::make_unique<constant>(value_of(j, where));
    if (j.size() != 1)
        fail(where, "one of constant, daily, ramp, walk, random, energy, schedule");
    const std::string kind = j.begin().key();
    const json       &a    = j.begin().value();
    const std::string at   = where + "." + kind;
    // constant and energy take a plain value, so they are handled before the check that the
    // settings are an object.
    if (kind == "constant")
        return std::make_unique<constant>(value_of(a, at));
    if (kind == "energy") {
        if (!a.is_string())
            fail(at, "expected the name of a field in watts before this one");
        return std::make_unique<energy>(a.get<std::string>());
    }
    if (!a.is_object())
        fail(at, "expected an object");
    if (kind == "daily") {
        const double rise = a.contains("sunrise") ? time_of_day(a["sunrise"], at + ".sunrise") : 6 * 3600.0;
        const double set  = a.contains("sunset") ? time_of_day(a["sunset"], at + ".sunset") : 20 * 3600.0;
        // Equal times are refused too, which keeps the divisor in daily above 0.
        if (set <= rise)
            fail(at, "sunset before sunrise");
        return std::make_unique<daily>(number_at(a, "min", at, 0.0), number_at(a, "max", at), rise, set,
                                       number_at(a, "noise", at, 0.0));
    }
    if (kind == "ramp")
        return std::make_unique<ramp>(number_at(a, "from", at), number_at(a, "to", at),
                                      a.contains("period") ? seconds_of(a["period"], at + ".period") : duration);
    // Without a start the walk begins midway between the bounds: 20 and 30 give 25.
    if (kind == "walk") {
        const double lo = number_at(a, "min", at), hi = number_at(a, "max", at);
        if (hi < lo)
            fail(at, "max below min");
        return std::make_unique<walk>(number_at(a, "start", at, (lo + hi) / 2), number_at(a, "step", at), lo, hi);
    }
    if (kind == "random") {
        const double lo = number_at(a, "min", at), hi = number_at(a, "max", at);
        if (hi < lo)
            fail(at, "max below min");
        return std::make_unique<uniform>(lo, hi);
    }
    if (kind == "schedule") {
        auto s = std::make_unique<schedule>();
        for (const auto &[when, v] : a.items())
            s->steps.emplace_back(time_of_day(json(when), at + "." + when), value_of(v, at + "." + when));
        if (s->steps.empty())
            fail(at, "needs at least one time of day");
        // Object members come in text order, where "6:00" follows "11:00", so the steps are sorted
        // by their time in seconds.
        std::sort(s->steps.begin(), s->steps.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
        return s;
    }
    fail(where, "unknown kind '" + kind + "' (constant, daily, ramp, walk, random, energy, schedule)");
}

// 2027-06-21T00:00:00Z as microseconds since 1970.
int64_t start_of(const json &j, const std::string &where)
{
    struct tm tm {};
    char      z = 0;
    if (!j.is_string() ||
        sscanf(j.get<std::string>().c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
               &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &z) != 7 ||
        z != 'Z')
        fail(where, "expected a UTC time such as 2027-06-21T00:00:00Z");
    // struct tm counts years from 1900 and months from 0, so 2027-06 becomes 127 and 5. timegm
    // reads the fields as UTC, whatever the machine's time zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm)) * 1000000;
}

// Accepts a number up to 255 or a name. Dashes and underscores become spaces first, then the short
// names are tried before the library's own names for types 0 to 15. Case must match.
uint8_t record_type_of(const json &j, const std::string &where)
{
    if (j.is_number_unsigned() && j.get<unsigned>() <= 255)
        return static_cast<uint8_t>(j.get<unsigned>());
    if (j.is_string()) {
        std::string t = j.get<std::string>();
        for (char &c : t)
            c = c == '-' || c == '_' ? ' ' : c;
        const std::map<std::string, uint8_t> shorts = {{"solar", 1}, {"batmon", 2}, {"dcdc", 4}, {"ac", 8}};
        if (shorts.count(t))
            return shorts.at(t);
        for (unsigned c = 0; c < 16; ++c)
            if (t == ostrelble_device_type_str(static_cast<ostrelble_device_type>(c)))
                return static_cast<uint8_t>(c);
    }
    fail(where, "expected a record type: a number or a name (solar, batmon, inverter, dcdc, ac, ...)");
}

scenario_device device_of(const json &d, const std::string &where, double default_interval, double duration)
{
    if (!d.is_object())
        fail(where, "expected an object");
    // Unknown settings are refused before anything is read, so a misspelt optional one is reported
    // instead of quietly leaving its default. A new setting must be added to this list as well.
    for (const auto &[name, v] : d.items()) {
        static const char *known[] = {"address",  "address_type", "key",  "name", "type",
                                      "model_id", "interval",     "rssi", "loss", "fields"};
        if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return name == k; }) ==
            std::end(known))
            fail(where + "." + name, "not a device setting");
    }
    scenario_device out;
    if (!d.contains("address") || !d["address"].is_string() ||
        !parse_address(d["address"].get<std::string>(), out.address))
        fail(where + ".address", "expected an address AA:BB:CC:DD:EE:FF");
    if (d.contains("address_type")) {
        const json &t = d["address_type"];
        if (t != "public" && t != "random")
            fail(where + ".address_type", "public or random");
        out.random_address = t == "random";
    }
    std::string why;
    // The reason left in `why` is not passed on; the error text is the same whatever was wrong
    // with the key.
    if (!d.contains("key") || !d["key"].is_string() || !parse_key_text(d["key"].get<std::string>(), out.key, why))
        fail(where + ".key", "expected a key of 32 hex digits");
    out.name = d.value("name", std::string());
    if (!d.contains("type"))
        fail(where, "needs 'type'");
    out.record_type = record_type_of(d["type"], where + ".type");
    // Refused while loading, so that the fault is reported at the type setting and not at the
    // first advertisement.
    if (encode::family_of(out.record_type) == 0)
        fail(where + ".type", "record type " + std::to_string(out.record_type) + " has no layout to simulate");
    // Read as a double so that fractions and values out of range can be refused before the cast to
    // 16 bits.
    const double model = number_at(d, "model_id", where, 0.0);
    if (model < 0 || model > 65535 || model != std::floor(model))
        fail(where + ".model_id", "0 to 65535");
    out.model_id   = static_cast<uint16_t>(model);
    out.interval_s = d.contains("interval") ? seconds_of(d["interval"], where + ".interval") : default_interval;
    // Tests the final value, so an interval inherited from the scenario's default must meet the
    // limit too.
    if (out.interval_s < 0.02)
        fail(where + ".interval", "at least 0.02 s (20 ms, the shortest advertising interval)");
    if (d.contains("rssi")) {
        const json &r = d["rssi"];
        if (r.is_object()) {
            out.rssi_min = number_at(r, "min", where + ".rssi");
            out.rssi_max = number_at(r, "max", where + ".rssi");
        } else {
            // A single number sets both ends of the range.
            out.rssi_min = out.rssi_max = number_of(r, where + ".rssi");
        }
        if (out.rssi_min > out.rssi_max || out.rssi_min < -127 || out.rssi_max > 20)
            fail(where + ".rssi", "-127 to 20 dBm, min not above max");
    }
    out.loss = number_at(d, "loss", where, 0.0);
    if (!(out.loss >= 0 && out.loss < 1))
        fail(where + ".loss", "a share from 0 to below 1");
    if (d.contains("fields")) {
        if (!d["fields"].is_object())
            fail(where + ".fields", "expected an object of field: value");
        // The order of out.fields is the order in which the player evaluates them, which energy
        // depends on.
        for (const auto &[name, v] : d["fields"].items())
            out.fields.emplace_back(name, source_of(v, where + ".fields." + name, duration));
    }
    return out;
}

} // namespace

// Keeps a reference, so the scenario must outlive the player. Each device takes one draw, cut to
// 16 bits, as its first nonce, so adding a device shifts all later random values. The -1 marks a
// device that has not sent yet.
scenario_player::scenario_player(scenario &sc) : sc_(sc), rng_(sc.seed)
{
    for (size_t i = 0; i < sc.devices.size(); ++i)
        devices_.push_back({static_cast<uint16_t>(rng_()), -1});
}

// Index i must be below the number of devices. Each call advances the device's last time, nonce
// and sources, even when encoding then fails, so asking twice for the same moment is not a repeat.
bool scenario_player::advertisement(size_t i, double t, std::vector<uint8_t> &adv, std::string &error)
{
    scenario_device &d       = sc_.devices[i];
    state           &p       = devices_[i];
    const double     unix_s  = static_cast<double>(sc_.start_us) / 1e6 + t;
    // fmod keeps the sign of its first argument, so a day is added and the remainder taken again:
    // -3600 becomes 82800, which is 23:00.
    const double     local_s = std::fmod(std::fmod(unix_s + sc_.utc_offset_s, day_s) + day_s, day_s);
    const double     dt      = p.last_s < 0 ? 0 : t - p.last_s;
    p.last_s                 = t;
    std::vector<encode::named_value> values;
    // Each source sees the values already computed for this moment, and the generator is used in
    // the same order.
    for (auto &[name, source] : d.fields)
        values.push_back({name, source->at(t, local_s, dt, values, rng_)});
    encode::header_choice choice;
    choice.record_type = d.record_type;
    choice.model_id    = d.model_id;
    // The 16-bit counter goes from 65535 back to 0.
    choice.nonce       = p.nonce++;
    ostrelble_record_t rec;
    encode::header     h;
    if (!encode::reading_to_record(values, choice, {}, rec, h, error) ||
        !encode::encode_record(rec, h, d.key.data(), {}, adv, error)) {
        char when[32];
        snprintf(when, sizeof when, "%.3f", t);
        error = format_address(d.address) + " at " + when + " s: " + error;
        return false;
    }
    return true;
}

bool parse_duration(const std::string &text, double &seconds)
{
    char        *end = nullptr;
    const double n   = strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(n))
        return false;
    const std::string unit = end;
    // 0 stands for an unknown unit. "1.5h" gives 5400, while "5 m" fails because the space counts
    // as part of the unit. Negative numbers pass here and are refused in seconds_of.
    const double k = unit.empty() || unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? day_s : 0;
    if (k == 0)
        return false;
    seconds = n * k;
    return true;
}

// Fills `out` as it reads, so after a failure it may be partly set. Devices are appended, and seed
// and utc_offset keep what `out` held when the text lacks them, so pass a fresh scenario.
bool parse_scenario(const std::string &text, scenario &out, std::string &error)
{
    // The false turns off exceptions for malformed text, which comes back as a discarded value
    // instead.
    const json j = json::parse(text, nullptr, false, true); // comments allowed
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object (// comments are allowed)";
        return false;
    }
    try {
        for (const auto &[name, v] : j.items()) {
            // `about` is accepted but not read.
            static const char *known[] = {"start", "duration", "interval", "seed", "utc_offset", "devices", "about"};
            if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return name == k; }) ==
                std::end(known))
                fail(name, "not a scenario setting (start, duration, interval, seed, utc_offset, devices)");
        }
        out.start_us   = j.contains("start") ? start_of(j["start"], "start") : 1813536000LL * 1000000; // 2027-06-21
        out.duration_s = j.contains("duration") ? seconds_of(j["duration"], "duration") : 3600;
        const double interval = j.contains("interval") ? seconds_of(j["interval"], "interval") : 1;
        if (j.contains("seed")) {
            // Negative numbers and numbers with a decimal point, even 1.0, are not of the unsigned
            // kind and are refused.
            if (!j["seed"].is_number_unsigned())
                fail("seed", "expected a whole number of 0 or more");
            out.seed = j["seed"].get<uint64_t>();
        }
        if (j.contains("utc_offset")) {
            // Fractions of an hour are allowed: 5.5 gives 19800 s.
            const double h = number_of(j["utc_offset"], "utc_offset");
            if (h < -14 || h > 14)
                fail("utc_offset", "hours from -14 to 14");
            out.utc_offset_s = h * 3600;
        }
        if (!j.contains("devices") || !j["devices"].is_array() || j["devices"].empty())
            fail("devices", "expected a list of at least one device");
        // Runs last because a device takes the default interval, and a ramp without a period takes
        // the duration.
        for (size_t i = 0; i < j["devices"].size(); ++i)
            out.devices.push_back(
                device_of(j["devices"][i], "devices[" + std::to_string(i) + "]", interval, out.duration_s));
    } catch (const parse_failure &f) {
        error = f.text;
        return false;
    }
    return true;
}

} // namespace cli
