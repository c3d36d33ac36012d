// SPDX-License-Identifier: MIT
#include "core/hex_text.h"

#include <stdio.h>

#include "hex_groups.h"
#include "key_grammar.h"

namespace cli {

// Converts between hex text and bytes and words the errors about bad characters. The functions
// share no state. parse_hex_bytes lets key_grammar split the text into groups, turns their digits
// into bytes through hex_digit, and uses describe_char to name a character that does not belong.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result points into the caller's characters and is valid only as long as they are; text of
// nothing but space gives an empty view.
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
    return key_grammar::hex_digit(c);
}

bool parse_hex_bytes(std::string_view text, size_t first_column, std::vector<uint8_t> &out, std::string &error)
{
    out.clear();
    size_t                   at = 0;
    key_grammar::hex_group   g;
    key_grammar::group_fault fault = key_grammar::group_fault::none;
    // The loop ends both at the end of the text and at a fault, so `fault` has to be looked at
    // afterwards; bytes of earlier groups are in `out` by then.
    while (key_grammar::next_hex_group(text, key_grammar::hex_separators, at, g, fault)) {
        if ((g.end - g.digits) % 2 != 0) {
            // Pairs count from the group's start, so the digit without a
            // pair is its last one: name where the missing digit belongs.
            error = "odd number of hex digits: the last one, at column " + std::to_string(first_column + g.end - 1) +
                    ", has no pair";
            return false;
        }
        // The even length checked above keeps d + 1 inside the group; "4f" gives 4 << 4 | 15,
        // which is 0x4f.
        for (size_t d = g.digits; d < g.end; d += 2)
            out.push_back(static_cast<uint8_t>(hex_digit(text[d]) << 4 | hex_digit(text[d + 1])));
    }
    switch (fault) {
    case key_grammar::group_fault::not_hex:
        error = "non-hex character " + describe_char(text[at]) + " at column " + std::to_string(first_column + at);
        return false;
    case key_grammar::group_fault::empty_0x:
        error = "no hex digits after 0x at column " + std::to_string(first_column + g.start);
        return false;
    case key_grammar::group_fault::none: break;
    }
    return true;
}

std::string to_hex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string       s;
    s.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0x0F];
    }
    return s;
}

std::string describe_char(char c)
{
    // Through unsigned char, a byte from 0x80 up stays two hex digits; a negative char would be
    // widened to a longer number.
    const unsigned char u = static_cast<unsigned char>(c);
    // Space and the quote itself are written as \x20 and \x27, since neither would read clearly
    // between quotes.
    if (u >= 0x21 && u < 0x7F && c != '\'')
        return std::string("'") + c + "'";
    char buf[8];
    snprintf(buf, sizeof buf, "\\x%02x", u);
    return buf;
}

bool valid_utf8(std::string_view s, size_t &bad_at)
{
    return key_grammar::valid_utf8(s, bad_at);
}

} // namespace cli
