// SPDX-License-Identifier: MIT
#include "reading_json.h"

#include <math.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "time_text.h"

namespace cli {

namespace {

constexpr char hex_upper[] = "0123456789ABCDEF";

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

// A JSON string of any text (a file name may hold any bytes); invalid
// UTF-8 becomes U+FFFD rather than an exception.
std::string json_string(const std::string &s)
{
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string_view reading_json::format(const reading &r)
{
    buf_.clear();
    const origin &where = r.ad.where;
    lit(strcmp(where.unit, "packet") == 0 ? "{\"packet\":" : "{\"line\":");
    integer(static_cast<int64_t>(where.number));
    if (!where.file.empty()) {
        if (where.file != file_) {
            file_      = where.file;
            file_json_ = json_string(file_);
        }
        lit(",\"file\":");
        lit(file_json_);
    }
    if (r.ad.time_us) {
        char         t[rfc3339_us_length];
        const size_t n = format_rfc3339_us(*r.ad.time_us, t);
        if (n != 0) {
            lit(",\"time\":\"");
            buf_.append(t, t + n);
            buf_.push_back('"');
        }
    }
    lit(",\"address\":");
    if (r.ad.device) {
        char a[19] = {'"'};
        for (size_t i = 0; i < 6; ++i) {
            a[1 + 3 * i] = hex_upper[(*r.ad.device)[i] >> 4];
            a[2 + 3 * i] = hex_upper[(*r.ad.device)[i] & 0xF];
            a[3 + 3 * i] = ':';
        }
        a[18] = '"';
        buf_.append(a, a + 19);
    } else {
        lit("null");
    }
    if (const char *type = address_type_name(r.ad.device_type)) {
        lit(",\"address_type\":\"");
        lit(type);
        buf_.push_back('"');
    }
    if (r.name != nullptr) {
        lit(",\"name\":");
        text(r.name->c_str());
    }
    if (r.ad.rssi_dbm) {
        lit(",\"rssi_dbm\":");
        integer(*r.ad.rssi_dbm);
    }

    record_fields(r.record, fields_);
    for (const field &f : fields_) {
        lit(",\"");
        lit(f.name);
        lit("\":");
        if (!f.available)
            lit("null");
        else if (f.kind == value_kind::text)
            text(f.text());
        else if (f.kind == value_kind::integer)
            integer(f.integer);
        else
            number(f.number, f.decimals);
    }
    if (r.payload != nullptr) {
        lit(",\"payload\":\"");
        lit(to_hex(r.payload->data(), r.payload->size()));
        buf_.push_back('"');
    }
    buf_.push_back('}');
    return std::string_view(buf_.data(), buf_.size());
}

void reading_json::integer(int64_t v)
{
    const fmt::format_int f(v);
    buf_.append(f.data(), f.data() + f.size());
}

void reading_json::text(const char *s)
{
    if (plain(s)) {
        buf_.push_back('"');
        lit(s);
        buf_.push_back('"');
    } else {
        lit(json_string(s));
    }
}

// The measurement rounded to its decimals in the shortest form: 13.24,
// -2.5, -50, 0 (never -0), the digits of the rounded steps themselves.
void reading_json::number(double v, int decimals)
{
    static const int64_t scales[] = {1, 10, 100, 1000, 10000};
    const double         limit    = 9007199254740992.0; // 2^53: every integer below is exact
    if (decimals < 0 || decimals > 4 || !(fabs(v) * static_cast<double>(scales[decimals]) < limit)) {
        const double x = rounded(v, decimals);
        if (x == nearbyint(x) && fabs(x) < limit)
            integer(static_cast<int64_t>(x));
        else
            fmt::format_to(std::back_inserter(buf_), "{}", x);
        return;
    }
    const int64_t scale = scales[decimals];
    int64_t       steps = static_cast<int64_t>(nearbyint(v * static_cast<double>(scale)));
    if (steps < 0) {
        buf_.push_back('-');
        steps = -steps;
    }
    integer(steps / scale);
    int64_t frac   = steps % scale;
    int     digits = decimals;
    while (digits > 0 && frac % 10 == 0 && frac != 0) {
        frac /= 10;
        --digits;
    }
    if (frac == 0)
        return;
    char d[4];
    for (int i = digits - 1; i >= 0; --i) {
        d[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    buf_.push_back('.');
    buf_.append(d, d + digits);
}

} // namespace cli
