// SPDX-License-Identifier: MIT
// Advertisements read from standard input, one per line of text. Lines are
// bounded, so a huge line or binary garbage costs no more than the bound;
// the pipeline is flushed whenever the input has nothing more to give.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <string>

#include "registry.h"
#include "text_input.h"

namespace cli {

namespace {

// Longest line kept: far above any advertisement written out in hex with
// separators and prefixes (an extended advertisement is 254 bytes).
constexpr size_t max_line_length = 16384;

class stdin_source : public source {
public:
    void run(handler &h) override
    {
        std::string line;
        bool        too_long = false;
        bool        pending  = false; // bytes of an unfinished line
        uint64_t    number   = 0;
        char        buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw source_error(std::string("reading standard input: ") + strerror(errno), 1);
            }
            if (n == 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c != '\n') {
                    pending = true;
                    if (line.size() < max_line_length)
                        line += c;
                    else
                        too_long = true;
                    continue;
                }
                finish(h, ++number, line, too_long);
                pending = false;
            }
            h.idle();
        }
        if (pending)
            finish(h, ++number, line, too_long);
    }

private:
    static void finish(handler &h, uint64_t number, std::string &line, bool &too_long)
    {
        origin where;
        where.unit   = "line";
        where.number = number;
        if (too_long)
            h.bad_input(where, "line too long (over " + std::to_string(max_line_length) + " characters)");
        else
            text_input(h, where, line, false);
        line.clear();
        too_long = false;
    }
};

// The source when no other one of the decode command is chosen.
class stdin_kind : public source_kind {
public:
    const char             *command() const override { return "decode"; }
    void                    add_options(CLI::App &) override {}
    bool                    selected() const override { return false; }
    std::unique_ptr<source> make() override { return std::make_unique<stdin_source>(); }
    bool                    is_fallback() const override { return true; }
    bool                    reads_stdin() const override { return true; }
};

} // namespace

void register_stdin_source(registry &r)
{
    r.add(std::make_unique<stdin_kind>());
}

} // namespace cli
