// SPDX-License-Identifier: MIT
#include "keys/key_sources.h"

#include <stdlib.h>

#include "keys/key_file.h"

namespace cli {

// Collects keys from the key file, then the environment, then the --key arguments, so an argument
// wins where several give a key for the same device. The first error stops it, and keys added
// before that stay in `keys`.
bool load_keys(const key_sources &from, key_store &keys, bool &from_stdin, std::string &warning, std::string &error)
{
    if (!from.file.empty()) {
        key_file_read file;
        if (!read_key_file(from.file, file, error))
            return false;
        warning    = file.warning;
        from_stdin = file.from_stdin;
        if (!keys.load_text(file.text.text, from.file == "-" ? "standard input" : from.file, error))
            return false;
    }
    const char *env = getenv("OSTRELBLE_KEY");
    if (env != nullptr && env[0] != '\0' && !keys.add(env, "OSTRELBLE_KEY", error))
        return false;
    // Counts --key arguments only: a single one without an address may still replace such a key
    // from the file or the environment.
    size_t without_address = 0;
    for (const std::string &key_arg : from.arguments) {
        if (key_arg.find('=') == std::string::npos && ++without_address > 1) {
            error = "--key: more than one key without a device address; use --key ADDRESS=KEY for each device";
            return false;
        }
        if (!keys.add(key_arg, "--key", error))
            return false;
    }
    return true;
}

} // namespace cli
