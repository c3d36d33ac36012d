// SPDX-License-Identifier: MIT
#include "input_form.h"

namespace cli {

namespace {

constexpr uint8_t ad_manufacturer_specific = 0xFF;
constexpr uint8_t company_lo               = 0xE1; // 0x02E1, little-endian
constexpr uint8_t company_hi               = 0x02;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool starts_with_company(const uint8_t *p, size_t len)
{
    return len >= 2 && p[0] == company_lo && p[1] == company_hi;
}

// Walks length-type-value AD structures. A zero length ends the payload
// early, as Bluetooth LE allows. Returns false when the bytes are
// not such a payload; otherwise `mfr` is the data of the ostrel manufacturer
// structure, or of the first foreign one when there is none, or empty.
bool find_manufacturer_data(const bytes &ad, bytes &mfr)
{
    const uint8_t *foreign     = nullptr;
    size_t         foreign_len = 0;
    size_t         i           = 0;
    while (i < ad.size()) {
        const size_t len = ad[i];
        if (len == 0)
            break;
        if (len > ad.size() - i - 1)
            return false;
        const uint8_t *value     = ad.data() + i + 2;
        const size_t   value_len = len - 1;
        if (ad[i + 1] == ad_manufacturer_specific) {
            if (starts_with_company(value, value_len)) {
                mfr.assign(value, value + value_len);
                return true;
            }
            if (foreign == nullptr) {
                foreign     = value;
                foreign_len = value_len;
            }
        }
        i += len + 1;
    }
    if (foreign != nullptr)
        mfr.assign(foreign, foreign + foreign_len);
    else
        mfr.clear();
    return true;
}

} // namespace

line_kind parse_input_line(std::string_view line, advertisement_input &out, std::string &error)
{
    out = advertisement_input{};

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

    // An address is a first word of the form AA:BB:CC:DD:EE:FF with more
    // text after it; alone it would be six bytes of colon-separated hex.
    size_t word_end = begin;
    while (word_end < end && !is_space(line[word_end]))
        ++word_end;
    if (word_end < end && parse_address(line.substr(begin, word_end - begin), out.device)) {
        out.has_address = true;
        begin           = word_end;
    }

    bytes raw;
    if (!parse_hex_bytes(line.substr(begin, end - begin), begin + 1, raw, error))
        return line_kind::bad;

    if (starts_with_company(raw.data(), raw.size())) {
        out.data = std::move(raw);
        return line_kind::advertisement;
    }
    bytes mfr;
    if (find_manufacturer_data(raw, mfr)) {
        if (mfr.empty()) {
            error = "no manufacturer-specific data in the advertising data";
            return line_kind::bad;
        }
        out.data = std::move(mfr);
    } else {
        out.data = std::move(raw);
    }
    return line_kind::advertisement;
}

} // namespace cli
