// SPDX-License-Identifier: MIT
// Reads standard input line by line with a bounded buffer, so a huge line or
// binary garbage without newlines costs no more than the bound.
#ifndef OSTRELBLE_CLI_LINE_READER_H
#define OSTRELBLE_CLI_LINE_READER_H

#include <stddef.h>
#include <stdio.h>

#include <string>

namespace cli {

// Longest line kept: far above any advertisement written out in hex with
// separators and prefixes (an extended advertisement is 254 bytes).
constexpr size_t max_line_length = 16384;

class line_reader {
public:
    explicit line_reader(FILE *in) : in_(in) {}

    // Next line without its line break; NUL bytes are kept. When the line is
    // longer than max_line_length, `too_long` is set and the rest of it is
    // read and dropped. False at end of input.
    bool next(std::string &line, bool &too_long);

private:
    FILE *in_;
};

} // namespace cli

#endif
