// SPDX-License-Identifier: MIT
#include "core/hex_text.h"
#include "sources/text_line.h"

#include "ostrelble.h"

namespace cli {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool starts_with_company(const uint8_t *p, size_t len)
{
    return len >= 2 && (p[0] | p[1] << 8) == OSTRELBLE_COMPANY_ID; // little-endian on the wire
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
            foreign.assign(ad.begin() + i + 2, ad.begin() + i + 1 + len);
            return ad_shape::foreign;
        }
        i += len + 1;
    }
    return ad_shape::no_mfr;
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
    const uint8_t *mfr     = nullptr;
    size_t         mfr_len = 0;
    if (ostrelble_find_mfr_data(raw.data(), raw.size(), &mfr, &mfr_len)) {
        out.data.assign(mfr, mfr + mfr_len);
        return line_kind::advertisement;
    }
    bytes foreign;
    switch (explain_missing(raw, foreign)) {
    case ad_shape::not_ad: // the decoder says what the bytes are not
        out.data = std::move(raw);
        break;
    case ad_shape::foreign: out.data = std::move(foreign); break;
    case ad_shape::no_mfr:
        error = "no manufacturer-specific data in the advertising data";
        return line_kind::bad;
    }
    return line_kind::advertisement;
}

void text_input(handler &h, const origin &where, std::string_view text, bool must_hold_one)
{
    advertisement_input in;
    std::string         error;
    switch (parse_input_line(text, in, error)) {
    case line_kind::skip:
        if (must_hold_one)
            h.bad_input(where, "no advertisement in the argument");
        return;
    case line_kind::bad:           h.bad_input(where, error); return;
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

void finish(handler &h, origin &where, std::string &line, bool &too_long)
{
    ++where.number;
    if (too_long)
        h.bad_input(where, "line too long (over " + std::to_string(max_line_length) + " characters)");
    else
        text_input(h, where, line, false);
    line.clear();
    too_long = false;
}

} // namespace

void read_text_lines(capture::byte_stream &in, const std::string &file, handler &h)
{
    origin where;
    where.unit = "line";
    where.file = file;
    std::string line;
    bool        too_long = false;
    bool        pending  = false; // bytes of an unfinished line
    uint8_t     buf[64 * 1024];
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
            finish(h, where, line, too_long);
            pending = false;
        }
    }
    if (pending)
        finish(h, where, line, too_long);
}

} // namespace cli
