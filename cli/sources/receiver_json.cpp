// SPDX-License-Identifier: MIT
#include "sources/receiver_json.h"

#include <math.h>
#include <time.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/hex_text.h"
#include "core/messages.h"
#include "ostrelble.h"

namespace cli {

namespace {

using json = nlohmann::json;

// broken_report compares reasons by address, so parse_receiver_json has to hand out these arrays
// themselves, not equal text from elsewhere.
constexpr char bad_json[]   = "invalid JSON";
constexpr char too_large[]  = "JSON over 16384 bytes";
constexpr char too_deep[]   = "JSON nested too deep";
constexpr char not_utf8[]   = "JSON not UTF-8";
constexpr char bad_field[]  = "receiver JSON with a bad field";
// This one and not_object go with report_kind::other, so broken_report has no bit for them and
// they are counted without a message here.
constexpr char no_mfr[]     = "JSON without manufacturer data";
constexpr char not_object[] = "JSON that is no object";

// Nesting outside strings, counted before the parser sees the text.
bool deeper_than(std::string_view s, int limit)
{
    // The text need not be valid JSON yet: both kinds of bracket are counted alike and mismatches
    // are left to the parser. With a limit of 8, eight open brackets pass and the ninth returns
    // true at once.
    int  depth     = 0;
    bool in_string = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            // The character after a backslash is skipped, so \" does not end the string. A
            // backslash at the very end moves i past the size, which the loop's condition handles.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// "2027-01-04T23:20:57Z" or with a fraction of up to 6 digits.
bool rfc3339_utc(const std::string &s, int64_t &us)
{
    struct tm t = {};
    int       n = 0;
    // sscanf takes shorter numbers too, so %n, which is not part of the returned count, proves the
    // fixed width: "2027-1-4T23:20:57" yields six fields but n is 17, and is refused.
    if (sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec, &n) != 6 ||
        n != 19)
        return false;
    int64_t fraction = 0;
    size_t  i        = 19;
    if (i < s.size() && s[i] == '.') {
        int digits = 0;
        // Digits past the sixth are counted but not added, so .1234567 is cut to 123456
        // microseconds, not rounded.
        while (++i < s.size() && s[i] >= '0' && s[i] <= '9')
            if (digits++ < 6)
                fraction = fraction * 10 + (s[i] - '0');
        if (digits == 0)
            return false;
        // Scales short fractions to microseconds: .5 gives 5, multiplied five times by ten to
        // 500000.
        for (; digits < 6; ++digits)
            fraction *= 10;
    }
    // i is now at the first character after the seconds or fraction. It must be the last one and a
    // Z, so an offset such as +01:00 is refused. The size is tested before s[i] is read.
    if (i + 1 != s.size() || (s[i] != 'Z' && s[i] != 'z'))
        return false;
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 60)
        return false;
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever
    // the local time zone, and carries a second of 60 into the next minute.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const time_t secs = timegm(&t);
    us                = static_cast<int64_t>(secs) * 1000000 + fraction;
    return true;
}

// The manufacturer data as --form says; automatic takes the bytes after the
// company id only where they are ours that way and not as they stand.
bytes manufacturer_data(const bytes &raw, text_form form)
{
    // A copy with the company id in front, low byte first as it is sent over the air.
    bytes with(raw.size() + 2);
    with[0] = static_cast<uint8_t>(OSTRELBLE_COMPANY_ID & 0xFF);
    with[1] = static_cast<uint8_t>(OSTRELBLE_COMPANY_ID >> 8);
    std::copy(raw.begin(), raw.end(), with.begin() + 2);
    switch (form) {
    case text_form::mfr_no_company: return with;
    case text_form::automatic:
        // Data that is ours as it stands, or ours neither way, is returned unchanged.
        if (!ostrelble_is_product_adv(raw.data(), raw.size()) && ostrelble_is_product_adv(with.data(), with.size()))
            return with;
        return raw;
    case text_form::mfr:
    case text_form::ad: break;
    }
    return raw;
}

std::atomic<uint32_t> said{0}; // one bit per broken reason, for the run

// Only the message is limited to the first time; h.skipped is called every time. Bit i of said
// belongs to reasons[i], and fetch_or sets and reads it in one step, so two threads cannot both
// find it clear.
void broken_report(advertisement_handler &h, const origin &where, const char *reason)
{
    static const char *const reasons[] = {bad_json, too_large, too_deep, not_utf8, bad_field};
    for (uint32_t i = 0; i < sizeof reasons / sizeof reasons[0]; ++i)
        if (reasons[i] == reason && (said.fetch_or(1u << i) & (1u << i)) == 0)
            say_about(where.describe(), std::string(reason) + " (said once; the summary counts them all)");
    h.skipped(where, reason);
}

} // namespace

// Looks at two characters only and parses nothing: a report cut off after {"id" still gives true,
// {} gives false.
bool looks_like_json(std::string_view text)
{
    text = trim(text);
    if (text.empty() || text.front() != '{')
        return false;
    text = trim(text.substr(1));
    return !text.empty() && text.front() == '"';
}

// `out` is emptied first but filled field by field, so after a broken result it may hold part of a
// report; use it only when advertisement is returned.
report_kind parse_receiver_json(std::string_view text, text_form form, receiver_report &out, const char *&reason)
{
    out = receiver_report{};
    if (text.size() > max_report_length) {
        reason = too_large;
        return report_kind::broken;
    }
    size_t bad_at = 0;
    if (!valid_utf8(text, bad_at)) {
        reason = not_utf8;
        return report_kind::broken;
    }
    if (deeper_than(text, max_report_depth)) {
        reason = too_deep;
        return report_kind::broken;
    }
    // The last argument turns exceptions off: a syntax error gives a discarded value instead.
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) {
        reason = bad_json;
        return report_kind::broken;
    }
    if (!doc.is_object()) {
        reason = not_object;
        return report_kind::other;
    }
    const auto mfr = doc.find("manufacturerdata");
    if (mfr == doc.end()) {
        reason = no_mfr;
        return report_kind::other;
    }
    // Set ahead for every broken return below, and cleared once all fields have passed.
    reason = bad_field;
    bytes       raw;
    std::string error;
    // The type test must come first, since get_ref throws on a value that is no string. The length
    // limit is 510 characters, the hex of 255 bytes.
    if (!mfr->is_string() || mfr->get_ref<const std::string &>().size() > 2 * 255 ||
        !parse_hex_bytes(mfr->get_ref<const std::string &>(), 1, raw, error))
        return report_kind::broken;
    out.data = manufacturer_data(raw, form);

    // `mac` is looked up only when there is no `id` at all. A null `id` makes the report broken,
    // unlike a null rssi or time, which counts as absent.
    auto id = doc.find("id");
    if (id == doc.end())
        id = doc.find("mac");
    if (id != doc.end()) {
        address a{};
        if (!id->is_string() || !parse_address(id->get_ref<const std::string &>(), a))
            return report_kind::broken;
        out.device = a;
    }
    const auto rssi = doc.find("rssi");
    if (rssi != doc.end() && !rssi->is_null()) {
        if (!rssi->is_number_integer() || rssi->get<int64_t>() < -127 || rssi->get<int64_t>() > 20)
            return report_kind::broken;
        out.rssi_dbm = static_cast<int>(rssi->get<int64_t>());
    }
    const auto when = doc.find("time");
    if (when != doc.end() && !when->is_null()) {
        int64_t us = 0;
        if (when->is_number()) {
            const double s = when->get<double>();
            // The upper bound also keeps s * 1e6 near 2.5e17 at most, well inside int64_t. A time
            // of 1.5 becomes 1500000.
            if (!(s >= 0 && s < 253402300800.0)) // before the year 10000
                return report_kind::broken;
            us = static_cast<int64_t>(llround(s * 1e6));
        } else if (!when->is_string() || !rfc3339_utc(when->get_ref<const std::string &>(), us)) {
            return report_kind::broken;
        }
        out.time_us = us;
    }
    const auto receiver = doc.find("receiver");
    if (receiver != doc.end()) {
        if (!receiver->is_string() || receiver->get_ref<const std::string &>().size() > 64)
            return report_kind::broken;
        out.receiver = receiver->get<std::string>();
    }
    reason = nullptr;
    return report_kind::advertisement;
}

void report_input(advertisement_handler &h, const origin &where, std::string_view text, text_form form,
                  const std::string &receiver)
{
    receiver_report report;
    const char     *reason = nullptr;
    switch (parse_receiver_json(text, form, report, reason)) {
    case report_kind::other: h.skipped(where, reason); return;
    case report_kind::broken: broken_report(h, where, reason); return;
    case report_kind::advertisement: break;
    }
    advertisement ad;
    ad.data     = std::move(report.data);
    ad.device   = report.device;
    ad.rssi_dbm = report.rssi_dbm;
    ad.time_us  = report.time_us;
    // The name in the report wins over the one the caller gave.
    ad.receiver = report.receiver.empty() ? receiver : report.receiver;
    ad.where    = where;
    ad.expected = false; // a receiver reports everyone's
    h.advertisement(ad);
}

void report_oversized(advertisement_handler &h, const origin &where)
{
    // Shares its reason with the size check in parse_receiver_json, so the two together are said
    // once.
    broken_report(h, where, too_large);
}

std::string format_receiver_json(const advertisement &ad, const std::string &receiver)
{
    json j = json::object();
    if (ad.device)
        j["id"] = format_address(*ad.device);
    j["manufacturerdata"] = to_hex(ad.data.data(), ad.data.size());
    if (ad.rssi_dbm)
        j["rssi"] = *ad.rssi_dbm;
    // Near 1.8e9 seconds a double is fine enough that llround in parse_receiver_json gets the same
    // microsecond back.
    if (ad.time_us)
        j["time"] = static_cast<double>(*ad.time_us) / 1e6;
    if (!receiver.empty())
        j["receiver"] = receiver;
    // dump throws if a string is not UTF-8, so the receiver's name has to be.
    return j.dump();
}

} // namespace cli
