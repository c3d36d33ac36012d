// SPDX-License-Identifier: MIT
// The dispatch table restated from the documented formats, as the tests'
// expectation: record type -> decoded family, shortest payload it accepts and
// the size of the view it fills.
#ifndef OSTRELBLE_TEST_RECORD_TYPES_H
#define OSTRELBLE_TEST_RECORD_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "ostrelble.h"

namespace testing_support {

struct record_type_row {
    uint8_t  record_type;
    uint32_t family;      // ostrelble_device_type; 0: no decoder
    size_t   min_payload; // decrypted bytes the layout needs
    size_t   view_size;   // bytes of the union member it fills
};

// Every record type with a decoder; any other has none.
constexpr record_type_row decoded_record_types[] = {
    {1, OSTRELBLE_DEV_SOLAR_CHARGER, 12, sizeof(ostrelble_solar_t)},
    {2, OSTRELBLE_DEV_BATTERY_MONITOR, 15, sizeof(ostrelble_batmon_t)},
    {3, OSTRELBLE_DEV_INVERTER, 9, sizeof(ostrelble_inverter_t)},
    {4, OSTRELBLE_DEV_DCDC_CONVERTER, 8, sizeof(ostrelble_dcdc_t)},
    {6, OSTRELBLE_DEV_INVERTER, 9, sizeof(ostrelble_inverter_t)},
    {8, OSTRELBLE_DEV_AC_CHARGER, 13, sizeof(ostrelble_ac_charger_t)},
    {11, OSTRELBLE_DEV_INVERTER, 9, sizeof(ostrelble_inverter_t)},
    {12, OSTRELBLE_DEV_INVERTER, 9, sizeof(ostrelble_inverter_t)},
};

inline record_type_row record_type_row_of(uint8_t record_type)
{
    for (const record_type_row &row : decoded_record_types)
        if (row.record_type == record_type)
            return row;
    return {record_type, 0, 0, 0};
}

} // namespace testing_support

#endif
