// SPDX-License-Identifier: MIT
// JSON off the fast path: built as nlohmann's ordered_json (keys in the
// order written) and dumped compact, text that is not UTF-8 replaced. Where
// an object carries JSON already written (a reading_json object, a cached
// list), the pieces are spliced in as they are rather than parsed again.
#ifndef OSTRELBLE_CLI_JSON_TEXT_H
#define OSTRELBLE_CLI_JSON_TEXT_H

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

using ordered_json = nlohmann::ordered_json;

std::string json_dump(const ordered_json &j);

// A number as JSON: a whole one without ".0" (as a person writes 60 or 4),
// null for one that is not finite.
ordered_json json_number(double v);

// The object `head` with each (key, JSON text) after its own members.
std::string json_spliced(const ordered_json                                              &head,
                         std::initializer_list<std::pair<const char *, std::string_view>> written);

// An array of JSON texts.
std::string json_array(const std::vector<std::string_view> &written);

} // namespace cli

#endif
