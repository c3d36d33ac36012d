// SPDX-License-Identifier: MIT
// Hex text as scanners print it, and the short descriptions of a bad
// character that error messages show.
#ifndef OSTRELBLE_CLI_HEX_TEXT_H
#define OSTRELBLE_CLI_HEX_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Space as isspace() has it in the C locale, whatever the locale.
bool is_space(char c);

// `s` without leading and trailing space.
std::string_view trim(std::string_view s);

// Value of one hex digit, or -1.
int hex_digit(char c);

// Parses bytes written in hex, any case, in groups separated by spaces, tabs,
// colons, dashes or commas; each group may start with 0x. A group holds an
// even number of digits. On failure `error` says what and where, counting
// columns from `first_column` (the column of text[0]), and out is unspecified.
bool parse_hex_bytes(std::string_view text, size_t first_column, std::vector<uint8_t> &out, std::string &error);

// Lower-case hex digits without separators.
std::string to_hex(const uint8_t *data, size_t len);

// Well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF; `bad_at` gets the offset of the
// first bad sequence. JSON and MQTT take nothing else.
bool valid_utf8(std::string_view s, size_t &bad_at);

// 'z' for a printable character, \xNN for anything else.
std::string describe_char(char c);

} // namespace cli

#endif
