// SPDX-License-Identifier: MIT
#include "record_fields.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace fields {

void record_fields(const ostrelble_record_t &rec, field_list &out)
{
    out.clear();
    each_field(rec, out);
}

std::vector<std::string> all_field_names()
{
    static const ostrelble_device_type families[] = {
        OSTRELBLE_DEV_SOLAR_CHARGER, OSTRELBLE_DEV_BATTERY_MONITOR, OSTRELBLE_DEV_INVERTER,
        OSTRELBLE_DEV_DCDC_CONVERTER, OSTRELBLE_DEV_AC_CHARGER};
    std::vector<std::string> names;
    for (const ostrelble_device_type family : families) {
        ostrelble_record_t rec{};
        rec.type = family;
        field_list fields;
        record_fields(rec, fields);
        for (const field &f : fields)
            if (std::find(names.begin(), names.end(), f.name) == names.end())
                names.push_back(f.name);
    }
    return names;
}

double rounded(double value, int decimals)
{
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    const double steps = nearbyint(value * scale);
    return steps == 0.0 ? 0.0 : steps / scale; // no negative zero
}

std::string format_fixed(double value, int decimals)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, rounded(value, decimals));
    return buf;
}

} // namespace fields
