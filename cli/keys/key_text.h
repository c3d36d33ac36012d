// SPDX-License-Identifier: MIT
// A key as a user writes it: 32 hex digits, any case, spelt as advertisements
// may be (0x prefixes; spaces, tabs, colons, dashes or commas between groups,
// so a GUID is one too). Nothing built here holds key text: a bad key is
// described by its number of digits or the position of a bad character.
#ifndef OSTRELBLE_CLI_KEY_TEXT_H
#define OSTRELBLE_CLI_KEY_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <string_view>

namespace cli {

using key = std::array<uint8_t, 16>;

// The whole of `text` is one key. On false, `why` completes "the key ...".
bool parse_key_text(std::string_view text, key &out, std::string &why);

// A key at the start of `text`, for lines that go on after it: takes groups
// of digits until it has 32 and sets `used` to the length it took.
bool read_key(std::string_view text, key &out, size_t &used, std::string &why);

// Clears key material where the optimiser may not drop the stores.
void wipe(void *p, size_t n);

} // namespace cli

#endif
