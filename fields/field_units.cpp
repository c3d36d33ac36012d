// SPDX-License-Identifier: MIT
#include "field_units.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace fields {

namespace {

// Maps a field's unit and name to the words and factors used to present it. unit_of finds the row
// for a unit, field_stem uses that row's suffix to shorten the name, and field_title makes a
// readable title of the stem; is_header_field works apart from these. The last column is the
// factor to the base unit named beside it: 2 Wh are 7200 joules, and 85 % is the ratio 0.85.
const unit_info units[] = {
    {"V", "_v", "V", "voltage", "measurement", "volts", 1.0},
    {"A", "_a", "A", "current", "measurement", "amperes", 1.0},
    {"W", "_w", "W", "power", "measurement", "watts", 1.0},
    {"Wh", "_wh", "Wh", "energy", "total_increasing", "joules", 3600.0},
    {"Ah", "_ah", "Ah", nullptr, "measurement", "coulombs", 3600.0},
    {"%", "_percent", "%", "battery", "measurement", "ratio", 0.01},
    {"\u00b0C", "_c", "\u00b0C", "temperature", "measurement", "celsius", 1.0},
    {"min", "_minutes", "min", "duration", "measurement", "seconds", 60.0},
};

bool ends_with(const std::string &s, const char *suffix)
{
    const size_t n = strlen(suffix);
    // The strict comparison refuses a name that is nothing but the suffix, so stripping never
    // leaves an empty stem.
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

const unit_info *unit_of(const field &f)
{
    for (const unit_info &u : units)
        if (strcmp(u.unit, f.unit) == 0)
            return &u;
    return nullptr;
}

// The list is built once, on the first call, from what record_fields emits for a zeroed record, so
// it follows changes made there.
bool is_header_field(const char *name)
{
    // A record of no family has only the header.
    static const std::vector<std::string> header = [] {
        std::vector<std::string> names;
        field_list               fields;
        record_fields(ostrelble_record_t{}, fields);
        for (const field &f : fields)
            names.push_back(f.name);
        return names;
    }();
    return std::find(header.begin(), header.end(), name) != header.end();
}

std::string field_stem(const field &f)
{
    std::string      name = f.name;
    const unit_info *u    = unit_of(f);
    // The suffix must belong to the field's own unit: yield_today_wh becomes yield_today if its
    // unit is Wh, but keeps its ending under another unit.
    if (u != nullptr && ends_with(name, u->name_suffix))
        name.resize(name.size() - strlen(u->name_suffix));
    else if (f.kind == value_kind::text && ends_with(name, "_name")) // state_name: the state
        name.resize(name.size() - 5);
    return name;
}

std::string field_title(const field &f)
{
    static const char *const upper[] = {"soc", "pv", "ac", "dc"};
    const std::string        stem    = field_stem(f);
    std::string              title;
    size_t                   start = 0;
    // For the stem ac_current the first pass takes "ac" and sets start to 3, the second takes
    // "current" and sets it to 11, past the size of 10, which ends the loop with "AC current".
    while (start <= stem.size()) {
        size_t end = stem.find('_', start);
        if (end == std::string::npos)
            end = stem.size();
        std::string word = stem.substr(start, end - start);
        // Whole words are compared, so the "ac" inside a longer word stays in lower case.
        for (const char *u : upper)
            if (word == u)
                for (char &c : word)
                    c = static_cast<char>(c - 'a' + 'A');
        if (!title.empty())
            title += ' ';
        title += word;
        start = end + 1;
    }
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z')
        title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return title;
}

} // namespace fields
