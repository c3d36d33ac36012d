// SPDX-License-Identifier: MIT
// Advertisements given on the command line: one per argument; an address
// given as its own argument belongs to the next one.
#include <CLI/CLI.hpp>

#include "core/registry.h"
#include "sources/text_line.h"

namespace cli {

namespace {

// Walks the arguments in order and passes each advertisement to text_input as one line of text. An
// address is joined to the argument after it, so that text_input gets the pair in one string.
// args_ refers to the vector held by argument_kind, which therefore has to outlive the source.
class argument_source : public source {
public:
    argument_source(const std::vector<std::string> &args, text_form form) : args_(args), form_(form) {}

    void run(advertisement_handler &h) override
    {
        for (size_t i = 0; i < args_.size(); ++i) {
            origin where;
            where.unit   = "argument";
            where.number = i + 1;
            address a;
            // For an address at i = 0 the advertisement is argument 2 (i + 2, counted from 1); the
            // extra ++i steps over it, so the loop goes on at index 2. An address followed by
            // another address takes that one as its advertisement.
            if (parse_address(args_[i], a) && i + 1 < args_.size()) {
                where.number = i + 2;
                text_input(h, where, args_[i] + " " + args_[i + 1], true, form_);
                ++i;
            } else if (parse_address(args_[i], a)) {
                // Reached only by an address in the last place; the number is its own, i + 1.
                h.bad_input(where, "a device address without an advertisement after it");
            } else {
                text_input(h, where, args_[i], true, form_);
            }
        }
    }

private:
    const std::vector<std::string> &args_;
    const text_form                 form_;
};

class argument_kind : public source_kind {
public:
    const char *command() const override { return "decode"; }
    void        add_options(CLI::App &cmd) override
    {
        cmd.add_option("ADVERTISEMENT", args_, "Advertisements in hex; none: read standard input")->type_name("");
    }
    bool                    selected() const override { return !args_.empty(); }
    bool                    reads_text() const override { return true; }
    std::unique_ptr<source> make(const source_context &ctx) override
    {
        return std::make_unique<argument_source>(args_, ctx.form);
    }

private:
    std::vector<std::string> args_;
};

} // namespace

void register_argument_source(registry &r)
{
    r.add(std::make_unique<argument_kind>());
}

} // namespace cli
