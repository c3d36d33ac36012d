// SPDX-License-Identifier: MIT
// Advertisements written as text, one per line, from any byte stream:
// standard input, or a file given with --file that is no capture. Lines
// are bounded, so a huge line or binary garbage costs no more than the bound.
#ifndef OSTRELBLE_CLI_TEXT_LINES_H
#define OSTRELBLE_CLI_TEXT_LINES_H

#include <string>

#include "byte_stream.h"
#include "source.h"

namespace cli {

// Longest line kept: far above any advertisement written out in hex with
// separators and prefixes (an extended advertisement is 254 bytes).
constexpr size_t max_line_length = 16384;

// Every line to its end; `file` names the input in messages ("" for
// standard input, where lines are numbered alone).
void read_text_lines(byte_stream &in, const std::string &file, handler &h);

} // namespace cli

#endif
