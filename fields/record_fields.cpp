// SPDX-License-Identifier: MIT
#include "record_fields.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace fields {

// Turns a decoded record into a field list, and supplies the table's distinct names, the
// implausible-state message and decimal rounding.
void record_fields(const ostrelble_record_t &rec, field_list &out)
{
    // push only appends, so a reused list must restart at zero to stay within capacity.
    out.clear();
    each_field(rec, out);
}

std::vector<std::string> all_field_names()
{
    std::vector<std::string> names;
    // Families share names such as "state"; only the first occurrence is kept.
    const auto               add = [&](const field_info *rows, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (std::find(names.begin(), names.end(), rows[i].name) == names.end())
                names.push_back(rows[i].name);
    };
    add(rows::header, header_count);
    for (const family_rows &family : families)
        add(family.rows, family.count);
    return names;
}

bool say_implausible(uint8_t state, char *why, size_t size)
{
    snprintf(why, size, "state %u has no name", static_cast<unsigned>(state));
    // Always true, so implausible() can return it after its &&.
    return true;
}

double rounded(double value, int decimals)
{
    const double scale = step_scale(decimals);
    // Ties go to even by default: 0.125 at 2 decimals is 12.5 steps, giving 0.12.
    const double steps = nearbyint(value * scale);
    return steps == 0.0 ? 0.0 : steps / scale; // no negative zero
}

} // namespace fields
