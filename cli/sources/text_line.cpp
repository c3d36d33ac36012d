// SPDX-License-Identifier: MIT
#include "sources/text_line.h"
#include "core/hex_text.h"
#include "sources/receiver_json.h"

#include <CLI/CLI.hpp>
#include <optional>

#include "ostrelble.h"

namespace cli {

namespace {

constexpr uint8_t  company_lo = 0xE1; // 0x02E1, little-endian
constexpr uint8_t  company_hi = 0x02;
constexpr uint16_t company    = OSTRELBLE_COMPANY_ID;

bool starts_with_company(const uint8_t *p, size_t len)
{
    return len >= 2 && (p[0] | p[1] << 8) == OSTRELBLE_COMPANY_ID; // little-endian on the wire
}

bool equals_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// Our company identifier in front of data that comes without it.
bytes with_company(const bytes &data, uint16_t id = company)
{
    bytes out(data.size() + 2);
    out[0] = static_cast<uint8_t>(id & 0xFF);
    out[1] = static_cast<uint8_t>(id >> 8);
    for (size_t i = 0; i < data.size(); ++i)
        out[i + 2] = data[i];
    return out;
}

enum class ad_shape { not_ad, no_mfr, foreign };

// Why the library's walker found nothing, for the message only: the bytes
// are no advertising data (a structure runs past the end), or they hold no
// manufacturer structure, or only other companies' (the first is `foreign`).
ad_shape explain_missing(const bytes &ad, bytes &foreign)
{
    for (size_t i = 0; i < ad.size();) {
        const size_t len = ad[i];
        if (len == 0)
            break;
        if (len > ad.size() - i - 1)
            return ad_shape::not_ad;
        if (ad[i + 1] == 0xFF) {
            foreign.assign(ad.data() + i + 2, ad.data() + i + 1 + len);
            return ad_shape::foreign;
        }
        i += len + 1;
    }
    return ad_shape::no_mfr;
}

// A Python bytes literal's body (b'...' as repr writes it); false on an
// escape repr never writes.
bool python_bytes(std::string_view body, bytes &out)
{
    out.clear();
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\') {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        if (++i == body.size())
            return false;
        switch (body[i]) {
        case '\\': out.push_back('\\'); break;
        case '\'': out.push_back('\''); break;
        case '"': out.push_back('"'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'x':
            if (i + 2 >= body.size() || hex_digit(body[i + 1]) < 0 || hex_digit(body[i + 2]) < 0)
                return false;
            out.push_back(static_cast<uint8_t>(hex_digit(body[i + 1]) << 4 | hex_digit(body[i + 2])));
            i += 2;
            break;
        default: return false;
        }
    }
    return true;
}

// Reads a quoted string at s[i] ('...' or "..."); sets `body`, moves i past it.
bool quoted(std::string_view s, size_t &i, std::string_view &body)
{
    if (i >= s.size() || (s[i] != '\'' && s[i] != '"'))
        return false;
    const char q = s[i];
    size_t     j = i + 1;
    while (j < s.size() && s[j] != q)
        j += s[j] == '\\' ? 2 : 1;
    if (j >= s.size())
        return false;
    body = s.substr(i + 1, j - i - 1);
    i    = j + 1;
    return true;
}

void skip_spaces(std::string_view s, size_t &i)
{
    while (i < s.size() && is_space(s[i]))
        ++i;
}

// Manufacturer data as bleak and Home Assistant hand it over, a dict of
// company to the bytes after it: {737: b'\x10`...'}, also with the company
// quoted or in hex and the bytes as a hex string ({"737": "1060a0..."}).
// Empty when `s` holds no such dict; else the entries in order.
std::vector<std::pair<uint16_t, bytes>> mfr_dict(std::string_view s)
{
    std::vector<std::pair<uint16_t, bytes>> entries;
    const size_t                            open = s.find('{');
    if (open == std::string_view::npos)
        return entries;
    size_t i = open + 1;
    for (;;) {
        skip_spaces(s, i);
        if (i < s.size() && s[i] == '}')
            return entries;
        // The company: 737, '737', "737", 0x02e1.
        const bool key_quoted = i < s.size() && (s[i] == '\'' || s[i] == '"');
        if (key_quoted)
            ++i;
        unsigned long id     = 0;
        const size_t  digits = i;
        if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            i += 2;
            while (i < s.size() && hex_digit(s[i]) >= 0 && id <= 0xFFFF)
                id = id * 16 + static_cast<unsigned long>(hex_digit(s[i++]));
        } else {
            while (i < s.size() && s[i] >= '0' && s[i] <= '9' && id <= 0xFFFF)
                id = id * 10 + static_cast<unsigned long>(s[i++] - '0');
        }
        if (i == digits || id > 0xFFFF)
            return {};
        if (key_quoted && (i >= s.size() || (s[i] != '\'' && s[i] != '"')))
            return {};
        if (key_quoted)
            ++i;
        skip_spaces(s, i);
        if (i >= s.size() || s[i] != ':')
            return {};
        ++i;
        skip_spaces(s, i);
        std::string_view body;
        bytes            value;
        if (i < s.size() && s[i] == 'b') {
            ++i;
            if (!quoted(s, i, body) || !python_bytes(body, value))
                return {};
        } else {
            std::string ignored;
            if (!quoted(s, i, body) || !parse_hex_bytes(body, 1, value, ignored))
                return {};
        }
        entries.emplace_back(static_cast<uint16_t>(id), std::move(value));
        skip_spaces(s, i);
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (i < s.size() && s[i] == '}')
            return entries;
        return {};
    }
}

// A first word that is a device address, with bleak's colon after it
// ("AA:BB:CC:DD:EE:FF: name") or a comma.
bool leading_address(std::string_view &text, address &device)
{
    size_t word_end = 0;
    while (word_end < text.size() && !is_space(text[word_end]))
        ++word_end;
    if (word_end == text.size())
        return false; // alone it would be six bytes of colon-separated hex
    std::string_view word = text.substr(0, word_end);
    if (word.size() == 18 && (word.back() == ':' || word.back() == ','))
        word.remove_suffix(1);
    if (!parse_address(word, device))
        return false;
    text.remove_prefix(word_end);
    return true;
}

// The company written as a number in front of the data, as phone apps show
// it: "0x02E1 0x1060a000...". Only the exact group 0x02E1 counts.
bool company_number_first(std::string_view text, std::string_view &rest)
{
    text = trim(text);
    if (text.size() < 7 || !equals_nocase(text.substr(0, 6), "0x02e1"))
        return false;
    const char after = text[6];
    if (!(is_space(after) || after == ':' || after == ',' || after == '-'))
        return false;
    rest = text.substr(7);
    return true;
}

// A label-led company, as some apps print it: "Company: ... <0x02E1> 0x1060...".
// The text before it must hold a letter no hex can, so it is a label.
bool labelled_company(std::string_view text, std::string_view &rest)
{
    for (size_t at = 0; at + 6 <= text.size(); ++at) {
        if (!equals_nocase(text.substr(at, 6), "0x02e1"))
            continue;
        const bool starts = at == 0 || is_space(text[at - 1]) || text[at - 1] == '<';
        const bool ends   = at + 6 == text.size() || is_space(text[at + 6]) || text[at + 6] == '>';
        if (!starts || !ends)
            continue;
        bool label = false;
        for (size_t i = 0; i < at; ++i) {
            const char c = static_cast<char>(text[i] | 0x20);
            label        = label || (c >= 'g' && c <= 'z' && c != 'x');
        }
        if (!label)
            return false;
        size_t from = at + 6;
        if (from < text.size() && text[from] == '>')
            ++from;
        rest = text.substr(from);
        return true;
    }
    return false;
}

line_kind take(bytes raw, advertisement_input &out)
{
    out.data = std::move(raw);
    return line_kind::advertisement;
}

// Hex read as --form says.
line_kind forced(text_form form, std::string_view text, size_t column, advertisement_input &out, std::string &error)
{
    bytes raw;
    if (!parse_hex_bytes(text, column, raw, error))
        return line_kind::bad;
    switch (form) {
    case text_form::automatic:
    case text_form::mfr: return take(std::move(raw), out);
    case text_form::mfr_no_company: return take(with_company(raw), out);
    case text_form::ad: break;
    }
    const uint8_t *mfr     = nullptr;
    size_t         mfr_len = 0;
    if (ostrelble_find_mfr_data(raw.data(), raw.size(), &mfr, &mfr_len)) {
        out.data.assign(mfr, mfr + mfr_len);
        return line_kind::advertisement;
    }
    bytes foreign;
    switch (explain_missing(raw, foreign)) {
    case ad_shape::foreign: return take(std::move(foreign), out);
    case ad_shape::not_ad:
        error = "not advertising data: a structure runs past the end (--form ad)";
        return line_kind::bad;
    case ad_shape::no_mfr: break;
    }
    error = "no manufacturer-specific data in the advertising data";
    return line_kind::bad;
}

// Bytes that are neither ours from the company on nor advertising data
// holding ours, where they look like ours written another way.
std::string misread_hint(const bytes &raw)
{
    if (raw.size() >= 2 && raw[0] == company_hi && raw[1] == company_lo)
        return "not ostrel (company 0xE102): it starts 02 e1, the company 0x02E1 high byte first; write it as "
               "on the air, e1 02 ..., or as a number before the data: 0x02E1 0x10...";
    if (raw.size() >= 8 && raw[0] == 0x10)
        return "not ostrel (company 0x" + to_hex(&raw[1], 1) + to_hex(&raw[0], 1) +
               "): it starts with 10, as ostrel data does after the company id (Home Assistant and bleak hand "
               "it over so); put e1 02 in front or give --form mfr-no-company";
    return std::string();
}

// Bare hex, told apart: every form accepted before the others were added
// is tried first, in the same order, so its reading does not change.
line_kind automatic(std::string_view text, size_t column, advertisement_input &out, std::string &error)
{
    bytes raw;
    if (!parse_hex_bytes(text, column, raw, error))
        return line_kind::bad;
    if (starts_with_company(raw.data(), raw.size()))
        return take(std::move(raw), out);
    const uint8_t *mfr     = nullptr;
    size_t         mfr_len = 0;
    if (ostrelble_find_mfr_data(raw.data(), raw.size(), &mfr, &mfr_len)) {
        out.data.assign(mfr, mfr + mfr_len);
        return line_kind::advertisement;
    }
    std::string_view rest;
    if (company_number_first(text, rest)) {
        bytes data;
        if (!parse_hex_bytes(rest, column + static_cast<size_t>(rest.data() - text.data()), data, error))
            return line_kind::bad;
        return take(with_company(data), out);
    }
    bytes foreign;
    switch (explain_missing(raw, foreign)) {
    case ad_shape::not_ad: { // the decoder says what the bytes are not
        const std::string hint = misread_hint(raw);
        if (!hint.empty()) {
            error = hint;
            return line_kind::bad;
        }
        return take(std::move(raw), out);
    }
    case ad_shape::foreign: return take(std::move(foreign), out);
    case ad_shape::no_mfr: error = "no manufacturer-specific data in the advertising data"; return line_kind::bad;
    }
    return line_kind::bad;
}

// Text that is not hex as a whole, in the forms phone apps show:
// <e1021060 a0000134 ...>, {length = 31, bytes = 0xe1021060 ...} and a
// labelled company before the data. nullopt: none of them.
std::optional<line_kind> app_forms(std::string_view text, size_t column, advertisement_input &out, std::string &error)
{
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        return automatic(text.substr(1, text.size() - 2), column + 1, out, error);
    const size_t at = text.find("bytes = ");
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}' && at != std::string_view::npos) {
        const std::string_view data = trim(text.substr(at + 8, text.size() - 1 - at - 8));
        if (data.find("...") != std::string_view::npos) {
            error = "the data is shortened ('...'): copy it whole, or give it in hex";
            return line_kind::bad;
        }
        return automatic(data, column + static_cast<size_t>(data.data() - text.data()), out, error);
    }
    std::string_view rest;
    if (labelled_company(text, rest)) {
        bytes data;
        if (!parse_hex_bytes(rest, column + static_cast<size_t>(rest.data() - text.data()), data, error))
            return line_kind::bad;
        if (data.empty()) {
            error = "company 0x02E1 without data after it";
            return line_kind::bad;
        }
        return take(with_company(data), out);
    }
    return std::nullopt;
}

// "auto", "mfr", "mfr-no-company", "ad".
bool parse_text_form(std::string_view name, text_form &out)
{
    static const std::pair<const char *, text_form> names[] = {
        {"auto", text_form::automatic},
        {"mfr", text_form::mfr},
        {"mfr-no-company", text_form::mfr_no_company},
        {"ad", text_form::ad},
    };
    for (const auto &n : names)
        if (name == n.first) {
            out = n.second;
            return true;
        }
    return false;
}

} // namespace

void add_text_form_option(CLI::App &command, text_form &form)
{
    command
        .add_option_function<std::string>(
            "--form", [&form](const std::string &v) { parse_text_form(v, form); },
            "How to read hex that could be more than one thing: auto (the default), mfr (from the company id "
            "on), mfr-no-company (the bytes after it), ad (whole advertising data)")
        ->type_name("FORM")
        // The choices in the help, as CLI11 shows a set: the completions are
        // made from it.
        ->check(CLI::Validator(
            [](const std::string &v) {
                text_form f = text_form::automatic;
                return parse_text_form(v, f) ? std::string() : std::string("expected auto, mfr, mfr-no-company or ad");
            },
            "{auto,mfr,mfr-no-company,ad}"));
}

line_kind parse_input_line(std::string_view line, text_form form, advertisement_input &out, std::string &error)
{
    out = advertisement_input{};

    // A dict of manufacturer data may hold '#' in its bytes: read it first.
    if (line.find('{') != std::string_view::npos && line.find(':') != std::string_view::npos) {
        const auto entries = mfr_dict(line);
        if (!entries.empty()) {
            std::string_view text = trim(line);
            out.has_address       = leading_address(text, out.device);
            for (const auto &entry : entries)
                if (entry.first == company)
                    return take(with_company(entry.second), out);
            // Only other companies': the decoder names the first.
            return take(with_company(entries.front().second, entries.front().first), out);
        }
    }

    const size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    size_t begin = 0;
    while (begin < line.size() && is_space(line[begin]))
        ++begin;
    size_t end = line.size();
    while (end > begin && is_space(line[end - 1]))
        --end;
    if (begin == end)
        return line_kind::skip;

    std::string_view text = line.substr(begin, end - begin);
    if (leading_address(text, out.device)) {
        out.has_address = true;
        begin           = static_cast<size_t>(text.data() - line.data());
    }
    text = line.substr(begin, end - begin);
    if (form != text_form::automatic)
        return forced(form, text, begin + 1, out, error);
    const line_kind kind = automatic(text, begin + 1, out, error);
    if (kind != line_kind::bad)
        return kind;
    std::string            app_error;
    const std::string_view stripped = trim(text);
    const auto app = app_forms(stripped, begin + 1 + static_cast<size_t>(stripped.data() - text.data()), out,
                               app_error);
    if (app) {
        error = app_error;
        return *app;
    }
    return line_kind::bad;
}

void text_input(advertisement_handler &h, const origin &where, std::string_view text, bool must_hold_one,
                text_form form)
{
    // A receiver's JSON report; a dict of manufacturer data may look alike
    // ({"737": "1060..."}) and stays what it was.
    if (looks_like_json(text) && mfr_dict(text).empty()) {
        report_input(h, where, trim(text), form);
        return;
    }
    advertisement_input in;
    std::string         error;
    switch (parse_input_line(text, form, in, error)) {
    case line_kind::skip:
        if (must_hold_one)
            h.bad_input(where, "no advertisement in the argument");
        return;
    case line_kind::bad: h.bad_input(where, error); return;
    case line_kind::advertisement: break;
    }
    advertisement ad;
    ad.data = std::move(in.data);
    if (in.has_address)
        ad.device = in.device;
    ad.where    = where;
    ad.expected = true;
    h.advertisement(ad);
}

namespace {

// bluetoothctl's lines, as it prints them to a terminal or a pipe:
//   [CHG] Device AA:BB:CC:DD:EE:FF ManufacturerData Key: 0x02e1
//   [CHG] Device AA:BB:CC:DD:EE:FF ManufacturerData Value:
//     10 60 a0 00 01 34 12 3f 80 4e ef 55 20 4b 16 11  .`...4.?.N.U K..
// (newer versions write ManufacturerData.Key), and `info`'s block: a
// "Device ADDRESS (public)" line, then tab-indented "Name: value" lines.
class bluetoothctl_lines {
public:
    // True when the line is bluetoothctl's and was taken care of.
    bool take(advertisement_handler &h, const origin &where, std::string_view raw)
    {
        // A receiver's JSON report is never bluetoothctl's, whatever came before it.
        if (looks_like_json(raw)) {
            if (collecting_)
                emit(h);
            return false;
        }
        const bool        coded = raw.find('\x1b') != std::string_view::npos;
        const std::string clean = without_terminal_codes(raw);
        std::string_view  line  = clean;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        bool ours = coded;
        // The prompt, "[bluetooth]# " or "[device name]# ", redrawn between
        // the lines of a dump too.
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            if (close != std::string_view::npos && close + 1 < line.size() &&
                (line[close + 1] == '#' || line[close + 1] == '>')) {
                line = trim(line.substr(close + 2));
                ours = true;
            }
        }
        // Without a terminal type (TERM unset or dumb, as under cron, systemd
        // or a fresh CI machine) readline blanks the prompt with a line of
        // spaces of its own: within a dump that is no end of it.
        if (collecting_) {
            if (dump_line(line) || line.empty())
                return true;
            emit(h);
        }
        // An event tag: [CHG], [NEW], [DEL], [SIGNAL].
        if (line.size() > 3 && line.front() == '[') {
            size_t i = 1;
            while (i < line.size() && line[i] >= 'A' && line[i] <= 'Z')
                ++i;
            if (i > 1 && i + 1 < line.size() && line[i] == ']' && line[i + 1] == ' ') {
                line = trim(line.substr(i + 2));
                ours = true;
            }
        }
        if (starts_with(line, "Device ")) {
            std::string_view rest = line.substr(7);
            address          a{};
            if (rest.size() >= 17 && parse_address(rest.substr(0, 17), a) && (rest.size() == 17 || rest[17] == ' ')) {
                device_ = a;
                line    = trim(rest.substr(17));
                ours    = true;
            }
        }
        if (starts_with(line, "Waiting to connect to bluetoothd"))
            ours = true;
        seen_ = seen_ || ours;
        line  = trim(line);
        if (seen_ && manufacturer_line(line, where))
            return true;
        if (ours)
            return true;
        // Once the stream is bluetoothctl's, its status lines ("Discovery
        // started", info's "\tName: value") are no one's advertisement.
        if (seen_) {
            advertisement_input in;
            std::string         error;
            return parse_input_line(raw, text_form::automatic, in, error) != line_kind::advertisement;
        }
        return false;
    }

    void end(advertisement_handler &h)
    {
        if (collecting_)
            emit(h);
    }

private:
    static std::string without_terminal_codes(std::string_view s)
    {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\x01' || s[i] == '\x02')
                continue;
            if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
                i += 2;
                while (i < s.size() && !((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z')))
                    ++i;
                continue;
            }
            out += s[i];
        }
        return out;
    }

    // "ManufacturerData Key: 0x02e1" remembers the company; "... Value:"
    // starts the dump.
    bool manufacturer_line(std::string_view line, const origin &where)
    {
        if (!starts_with(line, "ManufacturerData") || line.size() < 17)
            return false;
        const std::string_view rest = line.substr(17);
        if (line[16] != ' ' && line[16] != '.')
            return false;
        if (starts_with(rest, "Key: ")) {
            const std::string_view id = trim(rest.substr(5));
            unsigned               v  = 0;
            size_t                 i  = id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X') ? 2 : 0;
            if (i == 0 || id.size() - i > 4)
                return false;
            for (; i < id.size(); ++i) {
                if (hex_digit(id[i]) < 0)
                    return false;
                v = v * 16 + static_cast<unsigned>(hex_digit(id[i]));
            }
            company_ = static_cast<uint16_t>(v);
            keyed_   = true;
            return true;
        }
        if (trim(rest) == "Value:" && keyed_) {
            collecting_ = true;
            where_      = where;
            data_.clear();
            return true;
        }
        return false;
    }

    // "  10 60 a0 ... 11  .`...4.?": up to 16 bytes, then the ASCII column.
    bool dump_line(std::string_view line)
    {
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == 0)
            return false;
        bytes got;
        while (got.size() < 16 && i + 2 < line.size() + 1 && hex_digit(line[i]) >= 0 && i + 1 < line.size() &&
               hex_digit(line[i + 1]) >= 0 && (i + 2 == line.size() || line[i + 2] == ' ')) {
            got.push_back(static_cast<uint8_t>(hex_digit(line[i]) << 4 | hex_digit(line[i + 1])));
            i += 3;
        }
        if (got.empty())
            return false;
        data_.insert(data_.end(), got.begin(), got.end());
        return data_.size() <= 255; // longer is no advertisement
    }

    void emit(advertisement_handler &h)
    {
        collecting_ = false;
        keyed_      = false;
        advertisement ad;
        ad.data = with_company(data_, company_);
        if (device_)
            ad.device = device_;
        ad.where    = where_;
        ad.expected = false; // everyone's, as in a scan
        h.advertisement(ad);
    }

    bool                   seen_       = false;
    bool                   keyed_      = false;
    bool                   collecting_ = false;
    uint16_t               company_    = 0;
    std::optional<address> device_;
    origin                 where_;
    bytes                  data_;
};

void finish(advertisement_handler &h, origin &where, std::string &line, bool &too_long, bluetoothctl_lines &tool,
            text_form form)
{
    ++where.number;
    if (too_long && looks_like_json(line))
        report_oversized(h, where);
    else if (too_long)
        h.bad_input(where, "line too long (over " + std::to_string(max_line_length) + " characters)");
    else if (!tool.take(h, where, line))
        text_input(h, where, line, false, form);
    line.clear();
    too_long = false;
}

} // namespace

void read_text_lines(capture::byte_stream &in, const std::string &file, advertisement_handler &h, text_form form)
{
    origin where;
    where.unit = "line";
    where.file = file;
    std::string        line;
    bool               too_long = false;
    bool               pending  = false; // bytes of an unfinished line
    bluetoothctl_lines tool;
    uint8_t            buf[64 * 1024];
    for (;;) {
        const size_t n = in.read_some(buf, sizeof buf);
        if (n == 0)
            break;
        for (size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(buf[i]);
            if (c != '\n') {
                pending = true;
                if (line.size() < max_line_length)
                    line += c;
                else
                    too_long = true;
                continue;
            }
            finish(h, where, line, too_long, tool, form);
            pending = false;
        }
    }
    if (pending)
        finish(h, where, line, too_long, tool, form);
    tool.end(h);
}

} // namespace cli
