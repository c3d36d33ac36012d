// SPDX-License-Identifier: MIT
#include "sinks/json_text.h"

#include <cmath>

namespace cli {

// Turns values into compact JSON text; json_spliced and json_array append ready-made pieces
// unparsed, so each piece must already be valid JSON.
std::string json_dump(const ordered_json &j)
{
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json json_number(double v)
{
    if (!std::isfinite(v))
        return nullptr;
    // The bound keeps the cast inside int64_t: 60.0 becomes 60, while 2.5 and 1e15 stay doubles.
    if (v == std::trunc(v) && std::fabs(v) < 1e15)
        return static_cast<int64_t>(v);
    return v;
}

std::string json_spliced(const ordered_json                                              &head,
                         std::initializer_list<std::pair<const char *, std::string_view>> written)
{
    // A null head would dump as "null" and lose its last letter below, so it starts as {}.
    std::string out = json_dump(head.is_null() ? ordered_json::object() : head);
    out.pop_back(); // the closing brace
    for (const auto &w : written) {
        if (out.size() > 1)
            out += ',';
        out += json_dump(w.first);
        out += ':';
        out += w.second;
    }
    return out += '}';
}

std::string json_array(const std::vector<std::string_view> &written)
{
    std::string out = "[";
    for (std::string_view w : written) {
        if (out.size() > 1)
            out += ',';
        out += w;
    }
    return out += ']';
}

} // namespace cli
