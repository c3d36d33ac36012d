// SPDX-License-Identifier: MIT
// Advertisements read from standard input, one per line of text; the
// pipeline is flushed whenever the input has nothing more to give.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "core/errors.h"
#include "core/interrupt.h"
#include "core/messages.h"
#include "core/registry.h"
#include "sources/text_line.h"

namespace cli {

namespace {

class stdin_source : public source {
public:
    explicit stdin_source(text_form form) : form_(form) {}

    void run(advertisement_handler &h) override
    {
        // Someone typing, or waiting for a pipe that was never set up: say what is wanted.
        if (isatty(0) == 1)
            say("reading advertisements from standard input, one per line; end with Ctrl-D "
                "('ostrelble decode --help' shows the forms)");
        // The idle call comes at least once a second, input or not: where a
        // caught Ctrl-C ends the input.
        capture::fd_stream in(0, "standard input", [&h] {
            if (interrupted())
                throw source_error("interrupted", 130);
            return h.idle();
        });
        try {
            read_text_lines(in, std::string(), h, form_);
        } catch (const capture::read_error &e) {
            throw source_error(e.what(), 1); // a read error mid-input: what came before stands
        }
    }

private:
    const text_form form_;
};

// The source when no other one of the decode command is chosen.
class stdin_kind : public source_kind {
public:
    const char             *command() const override { return "decode"; }
    void                    add_options(CLI::App &) override {}
    bool                    selected() const override { return false; }
    std::unique_ptr<source> make(const source_context &ctx) override
    {
        return std::make_unique<stdin_source>(ctx.form);
    }
    bool is_fallback() const override { return true; }
    bool reads_stdin() const override { return true; }
    bool reads_text() const override { return true; }
};

} // namespace

void register_stdin_source(registry &r)
{
    r.add(std::make_unique<stdin_kind>());
}

} // namespace cli
