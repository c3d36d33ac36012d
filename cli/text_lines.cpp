// SPDX-License-Identifier: MIT
#include "text_lines.h"

#include "text_input.h"

namespace cli {

namespace {

// Splits a byte stream at newlines and passes each line on to be parsed, or reports it when it
// exceeds the bound. The line buffer and its too_long flag persist across reads, so a line may
// span several chunks; finish numbers the line, then resets both for the next one.
void finish(handler &h, origin &where, std::string &line, bool &too_long)
{
    ++where.number;
    if (too_long)
        h.bad_input(where, "line too long (over " + std::to_string(max_line_length) + " characters)");
    else
        text_input(h, where, line, false);
    line.clear();
    too_long = false;
}

} // namespace

void read_text_lines(byte_stream &in, const std::string &file, handler &h)
{
    origin where;
    where.unit = "line";
    where.file = file;
    std::string line;
    bool        too_long = false;
    bool        pending  = false; // bytes of an unfinished line
    uint8_t     buf[64 * 1024];
    for (;;) {
        const size_t n = in.read_some(buf, sizeof buf);
        if (n == 0)
            break;
        for (size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(buf[i]);
            if (c != '\n') {
                pending = true;
                // The 16384th character is still stored; the next one only sets too_long.
                if (line.size() < max_line_length)
                    line += c;
                else
                    too_long = true;
                continue;
            }
            finish(h, where, line, too_long);
            pending = false;
        }
    }
    // Input may end without a newline.
    if (pending)
        finish(h, where, line, too_long);
}

} // namespace cli
