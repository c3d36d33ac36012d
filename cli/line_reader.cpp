// SPDX-License-Identifier: MIT
#include "line_reader.h"

namespace cli {

// Consumes bytes up to the newline even when it stops storing them, so the next call starts on a
// new line.
bool line_reader::next(std::string &line, bool &too_long)
{
    line.clear();
    too_long  = false;
    bool read = false;
    int  c;
    while ((c = getc(in_)) != EOF) {
        read = true;
        if (c == '\n')
            return true;
        if (line.size() < max_line_length)
            line += static_cast<char>(c);
        else
            too_long = true;
    }
    // True for an unterminated last line.
    return read;
}

} // namespace cli
