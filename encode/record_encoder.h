// SPDX-License-Identifier: MIT
// The decoder's inverse: a record back into the plaintext payload, bit for
// bit, and the payload into manufacturer data under a key and nonce. Outside
// the library on purpose: the core decodes only and never allocates; the
// tool, the Python package and the tests build advertisements through this.
//
// Every field a layout defines is written; the bits it leaves alone (the
// decoder never reads them) keep what the base payload holds there, zeros
// unless the caller gives its own base:
//   solar charger    bits 9-15 of the load-current word; bytes 12 on
//   battery monitor  the auxiliary word (bytes 6-7) unless aux_mode is 0 or 2;
//                    bits 6-7 of byte 14; bytes 15 on
//   inverter family  byte 1; bytes 10 on
//   DC-DC converter  bytes 8 on
//   AC charger       bytes 13 on
#ifndef OSTRELBLE_ENCODE_RECORD_ENCODER_H
#define OSTRELBLE_ENCODE_RECORD_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "advertisement_header.h"
#include "ostrelble.h"
#include "record_fields.h"

namespace encode {

constexpr size_t payload_max = OSTRELBLE_PAYLOAD_MAX; // what the decoder decrypts

// The family whose layout a record type uses (6, 11 and 12 are inverters),
// or 0 when the decoder has none for it.
ostrelble_device_type family_of(uint8_t record_type);

// The family's rows of the field table, or null.
const fields::family_rows *rows_of(ostrelble_device_type family);

// How many payload bytes the family's layout fills (solar 12, battery
// monitor 15, inverter 10, DC-DC 8, AC charger 13); 0 for none.
size_t layout_size(ostrelble_device_type family);

// What one field can carry, for messages: "-327.68 to 327.67", with
// " or null" where the field has a not-available value.
std::string range_text(ostrelble_device_type family, const char *field_name);

// Writes the view that rec.type selects into `plain` (payload_max bytes),
// over what it holds: only the bits the layout defines change. A value is
// rounded to its field's step; one outside the field's range, a NaN where
// the field has no not-available value, an aux_mode that disagrees with
// the auxiliary fields: false, with `error` naming the field and its range.
bool write_payload(const ostrelble_record_t &rec, uint8_t plain[payload_max], std::string &error);

// Header, then `plain` encrypted with AES-128-CTR from the nonce's counter
// block, through `cipher` (null: the library's built-in provider, which
// decode uses when no host cipher is installed). False when the cipher fails.
bool seal(const header &h, const uint8_t key[16], const uint8_t *plain, size_t len, std::vector<uint8_t> &out,
          ostrelble_aes_ctr_fn cipher = nullptr, void *user = nullptr);

// The whole way: rec's payload over `base` (its size sets the payload's
// length when longer than the layout, at most payload_max; empty: zeros),
// sealed under key with h. h.record_type must use rec.type's layout.
bool encode_record(const ostrelble_record_t &rec, const header &h, const uint8_t key[16],
                   const std::vector<uint8_t> &base, std::vector<uint8_t> &out, std::string &error,
                   ostrelble_aes_ctr_fn cipher = nullptr);

} // namespace encode

#endif
