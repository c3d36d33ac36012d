// SPDX-License-Identifier: MIT
// Decodes one advertisement through the fastest cipher this CPU offers and,
// on request, keeps the decrypted payload bytes, which ostrelble_decrypt
// hands out; the cipher is installed once and never swapped.
#ifndef OSTRELBLE_CLI_DECODING_H
#define OSTRELBLE_CLI_DECODING_H

#include "core/advertisement.h"
#include "ostrelble.h"

namespace cli {

struct decode_outcome {
    int                rc = OSTRELBLE_ERR_SHORT;
    ostrelble_record_t record{};
    uint8_t            record_type = 0;     // byte 6 as the library reads it: on success and when unsupported
    bool               decrypted   = false; // the payload was decrypted, `payload` holds it
    bytes              payload;             // with keep_payload only
};

// Installs the hardware AES provider where the CPU has one. Call once,
// before anything decodes. Returns what it installed, for --verbose.
const char *install_fastest_cipher();

// What install_fastest_cipher chooses on this CPU, for --version.
const char *fastest_cipher_name();

decode_outcome decode_with_payload(const bytes &data, const uint8_t key[16], bool keep_payload);

} // namespace cli

#endif
