// SPDX-License-Identifier: MIT
#include "sinks/reading_json.h"
#include "core/hex_text.h"
#include "sinks/line_parts.h"

#include <math.h>
#include <string.h>

#include <array>

#include <nlohmann/json.hpp>

#include "number_text.h"

namespace cli {

namespace {
// A reading that cannot be right (a state without a name: the key may be wrong).
constexpr char implausible_json[] = ",\"plausible\":false";
} // namespace

using fields::each_field;
using fields::field;
using fields::field_list;
using fields::number_form;
using fields::put_int;
using fields::put_number;
using fields::value_kind;

namespace {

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
// never stored. The table has no family wider than the list's capacity,
// so the keys per position and the buffer's bound hold every field.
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
        key &k = keys[count++];
        if (k.of == f.name || fill_key(k, f.name, strlen(f.name))) {
            memcpy(p, k.text, sizeof k.text);
            p += k.len;
        } else { // no field name is this long
            *p++ = ',';
            *p++ = '"';
            p    = put(p, f.name, strlen(f.name));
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
            p = put_number(p, f.number, f.decimals, number_form::shortest);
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
    if (!r.ad.receiver.empty()) // through a receiver: who (with --merge, the device's best)
        name += ",\"receiver\":" + json_string(r.ad.receiver);
    if (r.payload != nullptr)
        hex = to_hex(r.payload->data(), r.payload->size());
    // An adapter's name is letters, digits and _ (checked where it is read): no escapes.
    const size_t bound = max_fields_bytes + file_json_.size() + name.size() + hex.size() + sizeof implausible_json +
                         r.ad.adapter.size() + 16;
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
    if (r.ad.time_us) {
        char *const at  = put(p, ",\"time\":\"");
        char *const end = times_.put(at, *r.ad.time_us);
        if (end != at) {
            p    = end;
            *p++ = '"';
        }
    }
    if (r.ad.device) {
        p    = put(p, ",\"address\":\"");
        p    = put_address(p, *r.ad.device);
        *p++ = '"';
    } else {
        p = put(p, ",\"address\":null");
    }
    switch (r.ad.device_type) {
    case address_type::public_address: p = put(p, ",\"address_type\":\"public\""); break;
    case address_type::random_address: p = put(p, ",\"address_type\":\"random\""); break;
    case address_type::unknown: break;
    }
    if (!name.empty())
        p = put(p, name.data(), name.size());
    if (!r.ad.adapter.empty()) {
        p    = put(p, ",\"adapter\":\"");
        p    = put(p, r.ad.adapter.data(), r.ad.adapter.size());
        *p++ = '"';
    }
    if (r.ad.rssi_dbm) {
        p = put(p, ",\"rssi_dbm\":");
        p = put_int(p, *r.ad.rssi_dbm);
    } else if (r.ad.rssi_unavailable) {
        p = put(p, ",\"rssi_dbm\":null");
    }

    field_writer out{*this, keys_[static_cast<unsigned>(r.record.type) & 15u], p};
    each_field(r.record, out);
    p = out.p;
    if (!r.plausible) // only then: every other reading is as it always was
        p = put(p, implausible_json);
    if (r.payload != nullptr) {
        p    = put(p, ",\"payload\":\"");
        p    = put(p, hex.data(), hex.size());
        *p++ = '"';
    }
    *p++ = '}';
    return std::string_view(buf_.data(), static_cast<size_t>(p - buf_.data()));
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
