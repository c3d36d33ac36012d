// SPDX-License-Identifier: MIT
// A key as a user writes it, by the key grammar the tool shares with the
// Python package (../keys/key_grammar.h): 32 hex digits, any case, spelt as
// advertisements may be. Nothing built there holds key text.
#ifndef OSTRELBLE_CLI_KEY_TEXT_H
#define OSTRELBLE_CLI_KEY_TEXT_H

#include "key_grammar.h"

namespace cli {

using key = key_grammar::key;
using key_grammar::parse_key_text;
using key_grammar::read_key;
using key_grammar::wipe;

} // namespace cli

#endif
