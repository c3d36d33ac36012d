// SPDX-License-Identifier: MIT
// What the table's units mean to the places readings go: each unit's
// symbol and its base unit for Prometheus.
#ifndef OSTRELBLE_FIELDS_FIELD_UNITS_H
#define OSTRELBLE_FIELDS_FIELD_UNITS_H

#include <stdint.h>

#include "record_fields.h"

namespace fields {

struct unit_info {
    const char *symbol;        // after the value on the readable line; Home Assistant's unit_of_measurement
    const char *base_suffix;   // Prometheus name in base units: "volts"
    int64_t     base_factor;   // steps * base_factor, with base_decimals more decimals,
    int         base_decimals; // are the value in base units: exact, no float scaling
};

// By unit, in the enum's order; unit::none has an empty symbol and no
// base suffix.
inline constexpr unit_info units[] = {
    {"", nullptr, 1, 0},          // none
    {"V", "volts", 1, 0},         // volt
    {"A", "amperes", 1, 0},       // ampere
    {"W", "watts", 1, 0},         // watt
    {"Wh", "joules", 3600, 0},    // watt_hour
    {"Ah", "coulombs", 3600, 0},  // amp_hour
    {"%", "ratio", 1, 2},         // percent
    {"\u00b0C", "celsius", 1, 0}, // celsius
    {"min", "seconds", 60, 0},    // minute
};
static_assert(sizeof units / sizeof units[0] == static_cast<size_t>(unit::minute) + 1, "a row per unit");

constexpr const unit_info &unit_of(unit u)
{
    return units[static_cast<size_t>(u)];
}

// The enum option for a state code without a name (state_word in
// record_fields.h gives the others).
constexpr const char other_state[] = "other";

} // namespace fields

#endif
