// SPDX-License-Identifier: MIT
// Decodes one advertisement through the fastest cipher this CPU offers and,
// on request, keeps the decrypted payload bytes, which the library never
// hands out: a host cipher wraps the real one and copies its output.
#ifndef OSTRELBLE_CLI_PAYLOAD_CAPTURE_H
#define OSTRELBLE_CLI_PAYLOAD_CAPTURE_H

#include "core/advertisement.h"
#include "ostrelble.h"

namespace cli {

struct decode_outcome {
    int                rc = OSTRELBLE_ERR_SHORT;
    ostrelble_record_t record{};
    bool               decrypted = false; // the cipher ran, `payload` holds its output
    bytes              payload;           // with keep_payload only
};

// Installs the hardware AES provider where the CPU has one. Call once,
// before anything decodes. Returns what it installed, for --verbose.
const char *install_fastest_cipher();

// What install_fastest_cipher chooses on this CPU, for --version.
const char *fastest_cipher_name();

decode_outcome decode_with_payload(const bytes &data, const uint8_t key[16], bool keep_payload);

} // namespace cli

#endif
