// SPDX-License-Identifier: MIT
// Decodes one advertisement and keeps the decrypted payload bytes, which the
// library never hands out: a host cipher wraps the built-in one and copies
// its output. The tool is single-threaded, so installing it per call is safe.
#ifndef OSTRELBLE_CLI_PAYLOAD_CAPTURE_H
#define OSTRELBLE_CLI_PAYLOAD_CAPTURE_H

#include "hex_text.h"
#include "ostrelble.h"

namespace cli {

struct decode_outcome {
    int                rc = OSTRELBLE_ERR_SHORT;
    ostrelble_record_t record{};
    bool               decrypted = false; // the cipher ran, `payload` holds its output
    bytes              payload;
};

decode_outcome decode_with_payload(const bytes &data, const uint8_t key[16]);

} // namespace cli

#endif
