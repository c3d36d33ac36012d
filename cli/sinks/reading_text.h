// SPDX-License-Identifier: MIT
// A record's values as the readable line shows them, for the text sink and
// for `devices`, so the two cannot disagree.
#ifndef OSTRELBLE_CLI_READING_TEXT_H
#define OSTRELBLE_CLI_READING_TEXT_H

#include <string>

#include "ostrelble.h"

namespace cli {

// Appends "  state bulk  battery 13.24 V  ...": each shown value with its
// label and unit, two spaces before each.
void append_reading_values(std::string &line, const ostrelble_record_t &record);

} // namespace cli

#endif
