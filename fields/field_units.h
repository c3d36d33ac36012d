// SPDX-License-Identifier: MIT
// What each unit of record_fields means to the places readings go: Home
// Assistant's device and state classes, Prometheus' base units. Keyed by
// the unit record_fields gives a field, so a new field with a known unit
// needs no entry here, and there is no second list of fields to drift.
#ifndef OSTRELBLE_FIELDS_FIELD_UNITS_H
#define OSTRELBLE_FIELDS_FIELD_UNITS_H

#include <string>

#include "record_fields.h"

namespace fields {

struct unit_info {
    const char *unit;         // as record_fields writes it
    const char *name_suffix;  // how field names end in it: "_v"
    const char *ha_unit;      // Home Assistant's unit_of_measurement
    const char *device_class; // Home Assistant; nullptr: none
    const char *state_class;  // Home Assistant
    const char *base_suffix;  // Prometheus name in base units: "volts"
    double      base_scale;   // value * base_scale is in base units
};

// nullptr for a field without a unit.
const unit_info *unit_of(const field &f);

// True for the fields every record starts with (type, model, nonce, ...):
// they describe the advertisement, not a measurement.
bool is_header_field(const char *name);

// The name without its unit suffix: "battery_voltage_v" -> "battery_voltage".
std::string field_stem(const field &f);

// A display title from the name: "battery_voltage_v" -> "Battery voltage",
// "soc_percent" -> "SOC", "pv_power_w" -> "PV power".
std::string field_title(const field &f);

} // namespace fields

#endif
