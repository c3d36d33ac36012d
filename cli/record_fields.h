// SPDX-License-Identifier: MIT
// One decoded record as an ordered list of named values: the single place
// that knows each field's name, unit and decimals. Text, JSON and CSV output
// all print from this list, so they cannot disagree.
#ifndef OSTRELBLE_CLI_RECORD_FIELDS_H
#define OSTRELBLE_CLI_RECORD_FIELDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ostrelble.h"

namespace cli {

enum class value_kind {
    integer, // whole number
    number,  // a measurement; `decimals` from its step; may be unavailable
    text     // a display name
};

// When the readable line shows a field.
enum class shown {
    never,
    always,
    nonzero,  // integers: only when not 0
    available // measurements: only when not n/a
};

struct field {
    const char *name;  // JSON key and CSV column, unit included
    const char *label; // text before the value on the readable line, may be ""
    const char *unit;  // text after the value on the readable line, may be ""
    value_kind  kind;
    shown       in_text;
    int         hex_digits; // integers: 0x and this many digits on the readable line; 0: decimal
    int64_t     integer;
    double      number;    // the record's float, widened
    int         decimals;  // 0 for whole units
    bool        available; // false for the not-available NaN, or a code without a name
    std::string text;      // names; shown on the readable line even when not available
};

// Header fields (type, record_type, model_id, readout_type, nonce and their
// names), then the fields of the view that `type` selects.
std::vector<field> record_fields(const ostrelble_record_t &rec);

// Every field name that record_fields can produce, in a fixed order.
std::vector<std::string> all_field_names();

// A measurement rounded to its decimals, never "-0.00".
std::string format_fixed(double value, int decimals);

// The same rounding as a double that prints in the shortest form.
double rounded(double value, int decimals);

} // namespace cli

#endif
