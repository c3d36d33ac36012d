// SPDX-License-Identifier: MIT
#include "reading_json.h"

#include <math.h>
#include <string.h>

#include <fmt/compile.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "time_text.h"

namespace cli {

namespace {

constexpr char    hex_upper[] = "0123456789ABCDEF";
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

// Decimal digits, two at a time from the right into a scratch area, then
// one fixed-size copy (the object's buffer keeps room for it).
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
    char  scratch[48];
    char *end = scratch + 24;
    char *q   = end;
    while (u >= 100) {
        q -= 2;
        memcpy(q, digit_pairs + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10) {
        q -= 2;
        memcpy(q, digit_pairs + 2 * u, 2);
    } else {
        *--q = static_cast<char>('0' + u);
    }
    memcpy(p, q, 24);
    return p + (end - q);
}

// The measurement rounded to its decimals in the shortest form: 13.24,
// -2.5, -50, 0 (never -0), the digits of the rounded steps themselves.
char *put_number(char *p, double v, int decimals)
{
    static const int64_t scales[] = {1, 10, 100, 1000, 10000};
    const double         limit    = 9007199254740992.0; // 2^53: every integer below is exact
    if (decimals < 0 || decimals > 4 || !(fabs(v) * static_cast<double>(scales[decimals]) < limit)) {
        const double x = rounded(v, decimals);
        if (x == nearbyint(x) && fabs(x) < limit)
            return put_int(p, static_cast<int64_t>(x));
        return fmt::format_to(p, FMT_COMPILE("{}"), x); // at most 24 characters
    }
    const int64_t scale = scales[decimals];
    int64_t       steps = static_cast<int64_t>(nearbyint(v * static_cast<double>(scale)));
    if (steps < 0) {
        *p++  = '-';
        steps = -steps;
    }
    p              = put_int(p, steps / scale);
    int64_t frac   = steps % scale;
    int     digits = decimals;
    while (digits > 0 && frac % 10 == 0 && frac != 0) {
        frac /= 10;
        --digits;
    }
    if (frac == 0)
        return p;
    *p++ = '.';
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    return p + digits;
}

} // namespace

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

    p = strcmp(where.unit, "packet") == 0 ? put(p, "{\"packet\":") : put(p, "{\"line\":");
    p = put_int(p, static_cast<int64_t>(where.number));
    if (!where.file.empty())
        p = put(p, file_json_.data(), file_json_.size());
    if (r.ad.time_us)
        p = time(p, *r.ad.time_us);
    if (r.ad.device) {
        p = put(p, ",\"address\":\"");
        for (size_t i = 0; i < 6; ++i) {
            *p++ = hex_upper[(*r.ad.device)[i] >> 4];
            *p++ = hex_upper[(*r.ad.device)[i] & 0xF];
            *p++ = ':';
        }
        p[-1] = '"';
    } else {
        p = put(p, ",\"address\":null");
    }
    switch (r.ad.device_type) {
    case address_type::public_address: p = put(p, ",\"address_type\":\"public\""); break;
    case address_type::random_address: p = put(p, ",\"address_type\":\"random\""); break;
    case address_type::unknown:        break;
    }
    p = put(p, name.data(), name.size());
    if (r.ad.rssi_dbm) {
        p = put(p, ",\"rssi_dbm\":");
        p = put_int(p, *r.ad.rssi_dbm);
    }

    record_fields(r.record, fields_);
    piece *keys = keys_[static_cast<unsigned>(r.record.type) & 15u];
    for (const field &f : fields_) {
        piece &k = *keys++;
        if (k.of == f.name || fill_key(k, f)) {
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
            p = text(p, f);
        else if (f.kind == value_kind::integer)
            p = put_int(p, f.integer);
        else
            p = put_number(p, f.number, f.decimals);
    }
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
    int64_t       micros = in_day % 1000000;
    if (us / 1000000 != second_) {
        second_              = us / 1000000;
        const int64_t hms[3] = {secs / 3600, secs / 60 % 60, secs % 60};
        for (int i = 0; i < 3; ++i) {
            hms_[3 * i]     = static_cast<char>('0' + hms[i] / 10);
            hms_[3 * i + 1] = static_cast<char>('0' + hms[i] % 10);
            hms_[3 * i + 2] = i < 2 ? ':' : '.';
        }
    }
    p = put(p, hms_, sizeof hms_);
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    p += 6;
    *p++ = 'Z';
    *p++ = '"';
    return p;
}

reading_json::piece &reading_json::slot(piece *table, const char *s)
{
    // Fibonacci hashing of the address: static strings lie close together.
    const uint64_t at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s));
    return table[(at * 0x9E3779B97F4A7C15ull) >> 58];
}

// ,"name": of a field, made when the slot first sees it (or the family's
// list changed); false for a name too long for a slot.
bool reading_json::fill_key(piece &k, const field &f)
{
    if (f.name_len + 4 > sizeof k.text)
        return false;
    k.of      = f.name;
    k.len     = f.name_len + 4;
    k.text[0] = ',';
    k.text[1] = '"';
    memcpy(k.text + 2, f.name, f.name_len);
    k.text[f.name_len + 2] = '"';
    k.text[f.name_len + 3] = ':';
    return true;
}

// Names come from the library's tables: short, and plain ASCII. One that
// is not goes through the JSON library's escaping. A number the record
// spells itself ("14" for a state without a name) is plain.
char *reading_json::text(char *p, const field &f)
{
    const char *s = f.text();
    if (f.name_text == nullptr) {
        const size_t n = strlen(s);
        *p++           = '"';
        p              = put(p, s, n < 16 ? n : 15);
        *p++           = '"';
        return p;
    }
    piece &t = slot(names_, s);
    if (t.of != s) {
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
    memcpy(p, t.text, sizeof t.text);
    return p + t.len;
}

} // namespace cli
