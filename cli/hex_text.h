// SPDX-License-Identifier: MIT
// Hex text as scanners print it: bytes, device addresses, and the short
// descriptions of a bad character that error messages show.
#ifndef OSTRELBLE_CLI_HEX_TEXT_H
#define OSTRELBLE_CLI_HEX_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

using bytes   = std::vector<uint8_t>;
using address = std::array<uint8_t, 6>;

// Value of one hex digit, or -1.
int hex_digit(char c);

// Parses bytes written in hex, any case, in groups separated by spaces, tabs,
// colons, dashes or commas; each group may start with 0x. A group holds an
// even number of digits. On failure `error` says what and where, counting
// columns from `first_column` (the column of text[0]), and out is unspecified.
bool parse_hex_bytes(std::string_view text, size_t first_column, bytes &out, std::string &error);

// True for exactly AA:BB:CC:DD:EE:FF (any case).
bool parse_address(std::string_view text, address &out);

// AA:BB:CC:DD:EE:FF in upper case.
std::string format_address(const address &a);

// Lower-case hex digits without separators.
std::string to_hex(const uint8_t *data, size_t len);

// 'z' for a printable character, \xNN for anything else.
std::string describe_char(char c);

} // namespace cli

#endif
