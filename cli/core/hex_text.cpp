// SPDX-License-Identifier: MIT
#include "core/hex_text.h"

#include <stdio.h>

namespace cli {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == ':' || c == '-' || c == ',';
}

} // namespace

bool parse_hex_bytes(std::string_view text, size_t first_column, std::vector<uint8_t> &out, std::string &error)
{
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        const size_t group = i;
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
            i += 2;
        const size_t digits = i;
        while (i < text.size() && !is_separator(text[i])) {
            if (hex_digit(text[i]) < 0) {
                error = "non-hex character " + describe_char(text[i]) + " at column " +
                        std::to_string(first_column + i);
                return false;
            }
            ++i;
        }
        if (i == digits) {
            error = "no hex digits after 0x at column " + std::to_string(first_column + group);
            return false;
        }
        if ((i - digits) % 2 != 0) {
            // Pairs count from the group's start, so the digit without a
            // pair is its last one: name where the missing digit belongs.
            error = "odd number of hex digits: the last one, at column " + std::to_string(first_column + i - 1) +
                    ", has no pair";
            return false;
        }
        for (size_t d = digits; d < i; d += 2)
            out.push_back(static_cast<uint8_t>(hex_digit(text[d]) << 4 | hex_digit(text[d + 1])));
    }
    return true;
}

std::string to_hex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0x0F];
    }
    return s;
}

std::string describe_char(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7F && c != '\'')
        return std::string("'") + c + "'";
    char buf[8];
    snprintf(buf, sizeof buf, "\\x%02x", u);
    return buf;
}

bool valid_utf8(std::string_view s, size_t &bad_at)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t              n = 0;
        unsigned char       lo = 0x80, hi = 0xBF; // range of the second byte
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n  = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n  = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            bad_at = i;
            return false;
        }
        if (n != 0 && i + n >= s.size()) { // cut short
            bad_at = i;
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                bad_at = i;
                return false;
            }
        }
        i += n + 1;
    }
    return true;
}

} // namespace cli
