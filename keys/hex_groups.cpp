// SPDX-License-Identifier: MIT
#include "hex_groups.h"

namespace key_grammar {

// Splits text into hex groups one call at a time: the caller keeps `at` between calls, and a
// successful call leaves it on the separator after the group or at the end of the text.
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

bool is_separator(char c, std::string_view separators)
{
    return separators.find(c) != std::string_view::npos;
}

bool next_hex_group(std::string_view text, std::string_view separators, size_t &at, hex_group &g, group_fault &fault)
{
    fault = group_fault::none;
    while (at < text.size() && is_separator(text[at], separators))
        ++at;
    if (at >= text.size())
        return false;
    g.start = at;
    // "0x1F" at offset 0 gives start 0, digits 2, end 4; a lone "0" stays a digit.
    if (text[at] == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X'))
        at += 2;
    g.digits = at;
    for (; at < text.size() && !is_separator(text[at], separators); ++at)
        if (hex_digit(text[at]) < 0) {
            fault = group_fault::not_hex;
            return false;
        }
    g.end = at;
    // Only a bare 0x can be empty here: without a prefix, the loop has taken at least one digit.
    if (g.end == g.digits) {
        fault = group_fault::empty_0x;
        return false;
    }
    return true;
}

} // namespace key_grammar
