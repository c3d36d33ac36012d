// SPDX-License-Identifier: MIT
// One advertisement written as text (an argument or a line of input) on its
// way into the pipeline.
#ifndef OSTRELBLE_CLI_TEXT_INPUT_H
#define OSTRELBLE_CLI_TEXT_INPUT_H

#include <string_view>

#include "source.h"

namespace cli {

// Parses `text` and hands the advertisement to `h`, or reports it as bad.
// A blank text or a comment is an error only when `must_hold_one` is set
// (arguments); lines of input may be blank.
void text_input(handler &h, const origin &where, std::string_view text, bool must_hold_one);

} // namespace cli

#endif
