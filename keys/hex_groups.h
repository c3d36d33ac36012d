// SPDX-License-Identifier: MIT
// Hex written in groups, as scanners and users write it: each group may
// start with 0x, groups stand between separators. One walker for keys and
// advertisements alike; each caller says which characters separate.
#ifndef OSTRELBLE_KEYS_HEX_GROUPS_H
#define OSTRELBLE_KEYS_HEX_GROUPS_H

#include <stddef.h>

#include <string_view>

namespace key_grammar {

// Spaces, tabs, colons, dashes, commas: what separates the groups of a key
// or of an advertisement.
constexpr std::string_view hex_separators = " \t:-,";

// Value of one hex digit, or -1.
int hex_digit(char c);

bool is_separator(char c, std::string_view separators);

// One group: text[start] is its first character (the 0 of a 0x), its
// digits are text[digits, end).
struct hex_group {
    size_t start  = 0;
    size_t digits = 0;
    size_t end    = 0;
};

enum class group_fault { none, not_hex, empty_0x };

// Moves `at` past separators and the next group and fills `g`. False at the
// end of the text, or with `fault` set (and `at` at the bad character, or
// at the group of an empty 0x) when the group holds a character that is no
// hex digit.
bool next_hex_group(std::string_view text, std::string_view separators, size_t &at, hex_group &g, group_fault &fault);

} // namespace key_grammar

#endif
