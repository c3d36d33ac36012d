// SPDX-License-Identifier: MIT
// Key text and key-file lines, the one grammar the tool and the Python
// package read them by. A key as a user writes it: 32 hex digits, any case,
// spelt as advertisements may be (0x prefixes; spaces, tabs, colons, dashes
// or commas between groups, so a GUID is one too). A key file: lines
// "ADDRESS KEY [NAME]", blank lines and # comments. No message built here
// holds key text: a bad key is described by its number of digits or the
// position of a bad character.
#ifndef OSTRELBLE_KEYS_KEY_GRAMMAR_H
#define OSTRELBLE_KEYS_KEY_GRAMMAR_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace key_grammar {

using key            = std::array<uint8_t, 16>;
using device_address = std::array<uint8_t, 6>; // display order, AA:BB:CC:DD:EE:FF

// Clears key material where the optimiser may not drop the stores.
void wipe(void *p, size_t n);

// The whole of `text` is one key. On false, `why` completes "the key ...".
bool parse_key_text(std::string_view text, key &out, std::string &why);

// A key at the start of `text`, for lines that go on after it: takes groups
// of digits until it has 32 and sets `used` to the length it took.
bool read_key(std::string_view text, key &out, size_t &used, std::string &why);

// Well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF; `bad_at` gets the offset of the
// first bad sequence. Names go into JSON and MQTT, which take nothing else.
bool valid_utf8(std::string_view s, size_t &bad_at);

// "AA:BB:CC:DD:EE:FF", any case.
bool parse_address(std::string_view text, device_address &out);

// One line of a key file, its device's key wiped when it goes.
struct key_line {
    ~key_line() { wipe(k.data(), k.size()); }
    device_address device{};
    key            k{};
    std::string    name; // empty: none; valid UTF-8 without control characters
};

// Every line of a key file's text, in order, to `take` with its number; a
// UTF-8 byte-order mark before the first is read past. False at the first
// line that is none (`error` "key file FILE line N: ..."), at a device's
// second line, and for a file without a key (an empty secret manager's
// answer must not pass unnoticed).
bool read_key_file_text(std::string_view text, const std::string &file,
                        const std::function<void(const key_line &, size_t line)> &take, std::string &error);

} // namespace key_grammar

#endif
