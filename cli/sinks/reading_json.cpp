// SPDX-License-Identifier: MIT
#include "core/hex_text.h"
#include "sinks/reading_json.h"

#include <math.h>
#include <string.h>

#include <array>

#include <fmt/compile.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/time_text.h"

namespace cli {

using fields::field;
using fields::field_list;
using fields::value_kind;
using fields::each_field;
using fields::rounded;

namespace {

// A byte as two hex digits, one copy per byte of an address.
constexpr std::array<char, 512> hex_pairs = [] {
    constexpr char        hex_upper[] = "0123456789ABCDEF";
    std::array<char, 512> t{};
    for (size_t b = 0; b < 256; ++b) {
        t[2 * b]     = hex_upper[b >> 4];
        t[2 * b + 1] = hex_upper[b & 15];
    }
    return t;
}();
constexpr int64_t us_per_day  = 86400LL * 1000000;

// The longest object without the file name, device name and payload: at
// most field_list::capacity fields of a name (under 32 characters) and a
// value (under 32), plus the origin fields.
// The fixed-size copies of remembered pieces may write up to 48 bytes at
// the end: room for that too.
constexpr size_t max_fields_bytes = field_list::capacity * (32 + 32 + 4) + 256 + 48;

// Text that needs no escaping: printable ASCII without quote or backslash.
bool plain(const char *s)
{
    for (; *s != '\0'; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// A JSON string of any text (a file or device name may hold any bytes);
// invalid UTF-8 becomes U+FFFD rather than an exception.
std::string json_string(const std::string &s)
{
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <size_t N> char *put(char *p, const char (&s)[N])
{
    memcpy(p, s, N - 1);
    return p + N - 1;
}

char *put(char *p, const char *s, size_t n)
{
    memcpy(p, s, n);
    return p + n;
}

constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Decimal digits, two at a time from the right, in place: the count of
// digits comes first from a few comparisons.
inline char *put_int(char *p, int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        *p++ = '-';
        u    = 0 - u;
    }
    if (u < 10) { // most values: states, errors, zeros
        *p = static_cast<char>('0' + u);
        return p + 1;
    }
    if (u < 100) {
        memcpy(p, digit_pairs + 2 * u, 2);
        return p + 2;
    }
    size_t n = u < 1000 ? 3 : u < 10000 ? 4 : 5;
    for (uint64_t t = 100000; n < 20 && u >= t; t *= 10)
        ++n;
    char *const end = p + n;
    char       *q   = end;
    if (u <= UINT32_MAX) { // the usual case, in cheaper 32-bit steps
        uint32_t w = static_cast<uint32_t>(u);
        while (w >= 100) {
            q -= 2;
            memcpy(q, digit_pairs + 2 * (w % 100), 2);
            w /= 100;
        }
        u = w;
    } else {
        while (u >= 100) {
            q -= 2;
            memcpy(q, digit_pairs + 2 * (u % 100), 2);
            u /= 100;
        }
    }
    if (u >= 10)
        memcpy(q - 2, digit_pairs + 2 * u, 2);
    else
        q[-1] = static_cast<char>('0' + u);
    return end;
}

// Steps of 10^-D as a number: the whole part, then the D digits of the
// fraction without trailing zeros (none and no point for a whole number).
// A constant D makes every division a multiplication.
template <int D> char *put_steps(char *p, uint64_t steps)
{
    uint64_t scale = 1;
    for (int i = 0; i < D; ++i)
        scale *= 10;
    p             = put_int(p, static_cast<int64_t>(steps / scale));
    uint64_t frac = steps % scale;
    if (frac == 0)
        return p;
    *p            = '.';
    char *const e = p + 1 + D;
    char       *q = e;
    for (int i = 0; i < D / 2; ++i) {
        q -= 2;
        memcpy(q, digit_pairs + 2 * (frac % 100), 2);
        frac /= 100;
    }
    if (D % 2 != 0)
        *--q = static_cast<char>('0' + frac);
    char *end = e;
    while (end[-1] == '0') // stops at a digit: the fraction is not 0
        --end;
    return end;
}

// The measurement rounded to its decimals in the shortest form: 13.24,
// -2.5, -50, 0 (never -0), the digits of the rounded steps themselves.
// Inlined where the table gives the decimals, which are then constant.
__attribute__((always_inline)) inline char *put_number(char *p, double v, int decimals)
{
    static const double scales[] = {1, 10, 100, 1000, 10000};
    const double        limit    = 9007199254740992.0; // 2^53: every integer below is exact
    if (decimals < 0 || decimals > 4 || !(fabs(v) * scales[decimals] < limit)) {
        const double x = rounded(v, decimals);
        if (x == nearbyint(x) && fabs(x) < limit)
            return put_int(p, static_cast<int64_t>(x));
        return fmt::format_to(p, FMT_COMPILE("{}"), x); // at most 24 characters
    }
    int64_t steps = static_cast<int64_t>(nearbyint(v * scales[decimals]));
    if (steps < 0) {
        *p++  = '-';
        steps = -steps;
    }
    const uint64_t u = static_cast<uint64_t>(steps);
    switch (decimals) {
    case 0:  return put_int(p, steps);
    case 1:  return put_steps<1>(p, u);
    case 2:  return put_steps<2>(p, u);
    case 3:  return put_steps<3>(p, u);
    default: return put_steps<4>(p, u);
    }
}

} // namespace

inline reading_json::piece &reading_json::slot(piece *table, const char *s)
{
    // Fibonacci hashing of the address: static strings lie close together.
    const uint64_t at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s));
    return table[(at * 0x9E3779B97F4A7C15ull) >> 58];
}

// A name from the library's tables, as JSON text remembered by address.
inline char *reading_json::name(char *p, const char *s)
{
    piece &t = slot(names_, s);
    if (t.of != s)
        fill_name(t, s);
    memcpy(p, t.text, sizeof t.text);
    return p + t.len;
}

// Each field as record_fields makes it, written at once: the fields are
// never stored. Fields past the list's capacity (no family comes near it)
// are left out: the keys per position and the buffer's bound stop there.
struct reading_json::field_writer {
    reading_json &json;
    key          *keys;
    char         *p;
    size_t        count = 0;

    // A number the record spells itself ("14" for a state without a name):
    // plain, copied a byte at a time so the field stays out of memory.
    static char *spelled(char *p, const field &f)
    {
        *p++ = '"';
        for (size_t i = 0; i < sizeof f.spelled && f.spelled[i] != '\0'; ++i)
            *p++ = f.spelled[i];
        *p++ = '"';
        return p;
    }

    // Inlined at each call of the table, the field's constant parts fold
    // away (its key check, its kind) and it is never built in memory.
    __attribute__((always_inline)) void push(const field &f)
    {
        if (count == field_list::capacity)
            return;
        key &k = keys[count++];
        if (k.of == f.name || fill_key(k, f.name, f.name_len)) {
            memcpy(p, k.text, sizeof k.text);
            p += k.len;
        } else { // no field name is this long
            *p++ = ',';
            *p++ = '"';
            p    = put(p, f.name, f.name_len);
            *p++ = '"';
            *p++ = ':';
        }
        if (!f.available)
            p = put(p, "null");
        else if (f.kind == value_kind::text)
            p = f.name_text != nullptr ? json.name(p, f.name_text) : spelled(p, f);
        else if (f.kind == value_kind::integer)
            p = put_int(p, f.integer);
        else
            p = put_number(p, f.number, f.decimals);
    }
};

std::string_view reading_json::format(const reading &r)
{
    const origin &where = r.ad.where;
    if (!where.file.empty() && where.file != file_) {
        file_      = where.file;
        file_json_ = ",\"file\":" + json_string(file_);
    }
    std::string name, hex; // rare: a named device, --raw
    if (r.name != nullptr)
        name = ",\"name\":" + json_string(*r.name);
    if (r.payload != nullptr)
        hex = to_hex(r.payload->data(), r.payload->size());
    const size_t bound = max_fields_bytes + file_json_.size() + name.size() + hex.size();
    if (buf_.size() < bound)
        buf_.resize(bound);
    char *p = buf_.data();

    if (where.unit != unit_) { // the same static string every time
        unit_   = where.unit;
        packet_ = strcmp(unit_, "packet") == 0;
    }
    p = packet_ ? put(p, "{\"packet\":") : put(p, "{\"line\":");
    p = put_int(p, static_cast<int64_t>(where.number));
    if (!where.file.empty())
        p = put(p, file_json_.data(), file_json_.size());
    if (r.ad.time_us)
        p = time(p, *r.ad.time_us);
    if (r.ad.device) {
        p = put(p, ",\"address\":\"");
        const auto &a = *r.ad.device;
        for (size_t i = 0; i < 6; ++i) { // unrolled: a constant count
            memcpy(p + 3 * i, hex_pairs.data() + 2 * a[i], 2);
            p[3 * i + 2] = ':';
        }
        p += 18;
        p[-1] = '"';
    } else {
        p = put(p, ",\"address\":null");
    }
    switch (r.ad.device_type) {
    case address_type::public_address: p = put(p, ",\"address_type\":\"public\""); break;
    case address_type::random_address: p = put(p, ",\"address_type\":\"random\""); break;
    case address_type::unknown:        break;
    }
    if (!name.empty())
        p = put(p, name.data(), name.size());
    if (r.ad.rssi_dbm) {
        p = put(p, ",\"rssi_dbm\":");
        p = put_int(p, *r.ad.rssi_dbm);
    }

    field_writer out{*this, keys_[static_cast<unsigned>(r.record.type) & 15u], p};
    each_field(r.record, out);
    p = out.p;
    if (r.payload != nullptr) {
        p    = put(p, ",\"payload\":\"");
        p    = put(p, hex.data(), hex.size());
        *p++ = '"';
    }
    *p++ = '}';
    return std::string_view(buf_.data(), static_cast<size_t>(p - buf_.data()));
}

// Readings of a capture come in time order: the date part is made once a day.
char *reading_json::time(char *p, int64_t us)
{
    if (us >= 0 && us / 1000000 == second_) // the second of the last time: only the micros are new
        return micros(put(put(put(p, ",\"time\":\""), date_, sizeof date_), hms_, sizeof hms_), us % 1000000);
    const int64_t day = us >= 0 ? us / us_per_day : -1;
    if (day < 0 || day != day_) {
        char t[rfc3339_us_length];
        if (format_rfc3339_us(us, t) == 0)
            return p; // outside what the form can hold: no time
        if (day < 0) {
            p    = put(p, ",\"time\":\"");
            p    = put(p, t, sizeof t);
            *p++ = '"';
            return p;
        }
        day_ = day;
        memcpy(date_, t, sizeof date_);
    }
    p                    = put(p, ",\"time\":\"");
    p                    = put(p, date_, sizeof date_);
    const int64_t in_day = us - day * us_per_day;
    const int64_t secs   = in_day / 1000000;
    if (us / 1000000 != second_) {
        second_              = us / 1000000;
        const int64_t hms[3] = {secs / 3600, secs / 60 % 60, secs % 60};
        for (int i = 0; i < 3; ++i) {
            hms_[3 * i]     = static_cast<char>('0' + hms[i] / 10);
            hms_[3 * i + 1] = static_cast<char>('0' + hms[i] % 10);
            hms_[3 * i + 2] = i < 2 ? ':' : '.';
        }
    }
    return micros(put(p, hms_, sizeof hms_), in_day % 1000000);
}

// The six digits after the second's point, then the end of the string.
char *reading_json::micros(char *p, int64_t us)
{
    const uint32_t u = static_cast<uint32_t>(us); // under a million
    memcpy(p + 4, digit_pairs + 2 * (u % 100), 2);
    memcpy(p + 2, digit_pairs + 2 * (u / 100 % 100), 2);
    memcpy(p, digit_pairs + 2 * (u / 10000), 2);
    p[6] = 'Z';
    p[7] = '"';
    return p + 8;
}


// ,"name": of a field, made when the slot first sees it (or the family's
// list changed); false for a name too long for a slot.
bool reading_json::fill_key(key &k, const char *name, size_t name_len)
{
    if (name_len + 4 > sizeof k.text)
        return false;
    k.of      = name;
    k.len     = name_len + 4;
    k.text[0] = ',';
    k.text[1] = '"';
    memcpy(k.text + 2, name, name_len);
    k.text[name_len + 2] = '"';
    k.text[name_len + 3] = ':';
    return true;
}

// A name's JSON text, made when its slot first sees it or another name
// took the slot. Names come from the library's tables: short, and plain
// ASCII. One that is not goes through the JSON library's escaping.
void reading_json::fill_name(piece &t, const char *s)
{
    const size_t n = strlen(s);
    std::string  j;
    if (plain(s))
        j = "\"" + std::string(s, n) + "\"";
    else
        j = json_string(s);
    if (j.size() > sizeof t.text)
        j = "\"?\""; // past the object's bound; no name in the tables is this long
    t.of  = s;
    t.len = j.size();
    memcpy(t.text, j.data(), j.size());
}

} // namespace cli
