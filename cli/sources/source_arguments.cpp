// SPDX-License-Identifier: MIT
// Advertisements given on the command line: one per argument; an address
// given as its own argument belongs to the next one.
#include <CLI/CLI.hpp>

#include "core/registry.h"
#include "sources/text_line.h"

namespace cli {

namespace {

class argument_source : public source {
public:
    explicit argument_source(const std::vector<std::string> &args) : args_(args) {}

    void run(handler &h) override
    {
        for (size_t i = 0; i < args_.size(); ++i) {
            origin where;
            where.unit   = "argument";
            where.number = i + 1;
            address a;
            if (parse_address(args_[i], a) && i + 1 < args_.size()) {
                where.number = i + 2;
                text_input(h, where, args_[i] + " " + args_[i + 1], true);
                ++i;
            } else if (parse_address(args_[i], a)) {
                h.bad_input(where, "a device address without an advertisement after it");
            } else {
                text_input(h, where, args_[i], true);
            }
        }
    }

private:
    const std::vector<std::string> &args_;
};

class argument_kind : public source_kind {
public:
    const char *command() const override { return "decode"; }
    void        add_options(CLI::App &cmd) override
    {
        cmd.add_option("ADVERTISEMENT", args_, "Advertisements in hex; none: read standard input")->type_name("");
        // Every text line of the command is read so: arguments, standard input, text files.
        cmd.add_option_function<std::string>(
               "--form",
               [](const std::string &v) {
                   text_form f = text_form::automatic;
                   parse_text_form(v, f);
                   set_text_form(f);
               },
               "How to read hex that could be more than one thing: auto (the default), mfr (from the company id "
               "on), mfr-no-company (the bytes after it), ad (whole advertising data)")
            ->type_name("FORM")
            ->check([](const std::string &v) {
                text_form f = text_form::automatic;
                return parse_text_form(v, f) ? std::string() : std::string("expected auto, mfr, mfr-no-company or ad");
            });
    }
    bool                    selected() const override { return !args_.empty(); }
    std::unique_ptr<source> make() override { return std::make_unique<argument_source>(args_); }

private:
    std::vector<std::string> args_;
};

} // namespace

void register_argument_source(registry &r)
{
    r.add(std::make_unique<argument_kind>());
}

} // namespace cli
