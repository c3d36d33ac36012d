// SPDX-License-Identifier: MIT
// A reading as a user writes it (the fields `decode --json` prints, or
// FIELD=VALUE pairs) into a record the encoder can send. Field names are the
// field table's; a field of another family, a state or error without a name
// and a value the field cannot carry are refused with the field's name.
#ifndef OSTRELBLE_ENCODE_READING_VALUES_H
#define OSTRELBLE_ENCODE_READING_VALUES_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "ostrelble.h"
#include "record_encoder.h"

namespace encode {

// One given value: a number, a text (a state's name, or a number still to
// read from FIELD=VALUE) or null (not available).
struct value {
    enum class kind : uint8_t { number, text, null };
    kind        is     = kind::null;
    double      number = 0;
    std::string text;

    static value of(double v) { return {kind::number, v, {}}; }
    static value of(std::string t) { return {kind::text, 0, std::move(t)}; }
    static value none() { return {}; }
};

struct named_value {
    std::string name;
    value       v;
};

struct reading_options {
    // States and errors the library has no name for (every error but 0),
    // for testing how a receiver takes unknown codes.
    bool raw_codes = false;
};

// What the header of an advertisement is made of, where the reading does
// not say it itself (options win over the reading's own header fields).
struct header_choice {
    std::optional<uint8_t>  record_type;
    std::optional<uint16_t> model_id;
    std::optional<uint8_t>  readout_type;
    std::optional<uint16_t> nonce;
};

// Fills rec (view and header fields) and h from the values and the choice.
// The reading's header fields (record_type, model_id, readout_type, nonce,
// type and the names) are taken or checked; origin fields `decode` adds
// (line, packet, time, address, address_type, rssi_dbm, file, name,
// payload) are ignored. A measurement left out is null where the field has
// a not-available value, else 0; so are state and error. The battery
// monitor's aux_mode, when left out, follows the auxiliary field given
// (temperature 2, voltage 0, neither 3). No nonce anywhere: 0.
bool reading_to_record(const std::vector<named_value> &values, const header_choice &choice,
                       const reading_options &options, ostrelble_record_t &rec, header &h, std::string &error);

// FIELD=VALUE into a named value: a number where VALUE reads as one, null
// for null or n/a, else text.
bool parse_assignment(const std::string &text, named_value &out, std::string &error);

} // namespace encode

#endif
