// SPDX-License-Identifier: MIT
// The ten clear bytes before the payload, header-only so that the unit
// tests' plaintext builder writes them the same way without linking the
// encoder.
#ifndef OSTRELBLE_ENCODE_ADVERTISEMENT_HEADER_H
#define OSTRELBLE_ENCODE_ADVERTISEMENT_HEADER_H

#include <stddef.h>
#include <stdint.h>

#include "ostrelble.h"

namespace encode {

constexpr size_t header_size = 10;

// Advertisement bytes 3 to 8 (company, kind and key-check byte are fixed).
struct header {
    uint8_t  record_type  = OSTRELBLE_DEV_SOLAR_CHARGER;
    uint16_t model_id     = 0;
    uint8_t  readout_type = 0;
    uint16_t nonce        = 0;
};

// The ten header bytes for a key whose first byte is `key_check`.
inline void write_header(const header &h, uint8_t key_check, uint8_t out[header_size])
{
    out[0] = 0xE1; // company 0x02E1, little-endian
    out[1] = 0x02;
    out[2] = 0x10; // product advertisement
    out[3] = static_cast<uint8_t>(h.model_id & 0xFFu);
    out[4] = static_cast<uint8_t>(h.model_id >> 8);
    out[5] = h.readout_type;
    out[6] = h.record_type;
    out[7] = static_cast<uint8_t>(h.nonce & 0xFFu);
    out[8] = static_cast<uint8_t>(h.nonce >> 8);
    out[9] = key_check;
}

} // namespace encode

#endif
