// SPDX-License-Identifier: MIT
#include "core/messages.h"

#include <errno.h>
#include <unistd.h>

#include <string>

namespace cli {

namespace {

// Standard error that cannot be written has nowhere to report to: the
// exit status still tells.
void write_line(std::string line)
{
    line += '\n';
    const char *p = line.data();
    size_t      n = line.size();
    while (n > 0) {
        const ssize_t w = ::write(2, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void say(std::string_view text)
{
    std::string line = "ostrelble: ";
    line += text;
    write_line(std::move(line));
}

void warn(std::string_view text)
{
    std::string line = "ostrelble: warning: ";
    line += text;
    write_line(std::move(line));
}

void say_about(std::string_view where, std::string_view text)
{
    std::string line(where);
    line += ": ";
    line += text;
    write_line(std::move(line));
}

} // namespace cli
