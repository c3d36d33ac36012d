// SPDX-License-Identifier: MIT
// One decoded record as an ordered list of named values: the single place
// that knows each field's name, unit and decimals. Text, JSON and CSV output
// all print from this list, so they cannot disagree. The Python package
// compiles it in as well: a field added here needs its attribute in
// python/ostrelble/_readings.py, or `import ostrelble` says which is missing.
#ifndef OSTRELBLE_CLI_RECORD_FIELDS_H
#define OSTRELBLE_CLI_RECORD_FIELDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ostrelble.h"

namespace cli {

enum class value_kind : uint8_t {
    integer, // whole number
    number,  // a measurement; `decimals` from its step; may be unavailable
    text     // a display name
};

// When the readable line shows a field.
enum class shown : uint8_t {
    never,
    always,
    nonzero,  // integers: only when not 0
    available // measurements: only when not n/a
};

struct field {
    // Pointers and wide values first, narrow ones after: the tool fills a
    // list of these per advertisement, so its size is copied every time.
    const char *name;      // JSON key and CSV column, unit included
    const char *label;     // text before the value on the readable line, may be ""
    const char *unit;      // text after the value on the readable line, may be ""
    int64_t     integer;
    double      number;    // the record's float, widened
    const char *name_text; // names (static); null when `spelled` holds the text
    uint32_t    name_len;
    int         hex_digits; // integers: 0x and this many digits on the readable line; 0: decimal
    int         decimals;   // 0 for whole units
    value_kind  kind;
    shown       in_text;
    bool        available; // false for the not-available NaN, or a code without a name
    char        spelled[5]; // a state byte's number: at most "255"

    // Names; shown on the readable line even when not available (a state
    // without a name as its number: "state 14").
    const char *text() const { return name_text != nullptr ? name_text : spelled; }
};

// The fields of one record, in order, without allocating: the tool runs
// this once per advertisement.
class field_list {
public:
    static constexpr size_t capacity = 24; // the AC charger's 19 and room to grow
    void         clear() { count_ = 0; }
    void         push(const field &f) { items_[count_ < capacity ? count_++ : capacity - 1] = f; }
    field       &back() { return items_[count_ - 1]; }
    const field *begin() const { return items_; }
    const field *end() const { return items_ + count_; }
    size_t       size() const { return count_; }
    const field &operator[](size_t i) const { return items_[i]; }

private:
    field  items_[capacity];
    size_t count_ = 0;
};

// Header fields (type, record_type, model_id, readout_type, nonce and their
// names), then the fields of the view that `type` selects.
void record_fields(const ostrelble_record_t &rec, field_list &out);

// Every field name that record_fields can produce, in a fixed order.
std::vector<std::string> all_field_names();

// A measurement rounded to its decimals, never "-0.00".
std::string format_fixed(double value, int decimals);

// The same rounding as a double that prints in the shortest form.
double rounded(double value, int decimals);

} // namespace cli

#endif
