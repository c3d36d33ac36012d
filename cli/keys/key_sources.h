// SPDX-License-Identifier: MIT
// The keys a command was given, from every place a key may come from:
// --keys FILE, then OSTRELBLE_KEY, then each --key, later ones replacing
// earlier ones for the same device.
#ifndef OSTRELBLE_CLI_KEY_SOURCES_H
#define OSTRELBLE_CLI_KEY_SOURCES_H

#include <string>
#include <vector>

#include "keys/key_store.h"

namespace cli {

struct key_sources {
    std::string              file;      // --keys; empty: none
    std::vector<std::string> arguments; // --key, each KEY or ADDRESS=KEY
};

// Fills `keys`; none at all is no error here (a command that needs one says
// so). `warning` gets what to say about the file (loose permissions), and
// `from_stdin` whether the file used up standard input.
bool load_keys(const key_sources &from, key_store &keys, bool &from_stdin, std::string &warning, std::string &error);

} // namespace cli

#endif
