// SPDX-License-Identifier: MIT
// Recognises what one input line holds: an optional device address, then
// either the manufacturer-specific data itself or a whole advertising-data
// payload from which the ostrel manufacturer structure is taken.
#ifndef OSTRELBLE_CLI_INPUT_FORM_H
#define OSTRELBLE_CLI_INPUT_FORM_H

#include <string>
#include <string_view>

#include "hex_text.h"

namespace cli {

struct advertisement_input {
    bool    has_address = false;
    address device{};
    bytes   data; // from the company identifier on
};

enum class line_kind { advertisement, skip, bad };

// Blank lines and # comments give skip; text that is not hex gives bad with
// a message in `error`. Anything that parses as hex is an advertisement,
// even when it is not an ostrel one: the decoder says what is wrong with it.
line_kind parse_input_line(std::string_view line, advertisement_input &out, std::string &error);

} // namespace cli

#endif
