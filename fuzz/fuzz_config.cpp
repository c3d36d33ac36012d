// SPDX-License-Identifier: MIT
// Fuzzes the tool's --config reader: INI or TOML text through CLI11's
// parser, sections for commands, flags and repeated values.
//
// Input: one byte choosing the command the file is read for, then the file.
// The commands carry one option of each kind the tool has (a flag, a value,
// a repeatable value, the key). Checked: a refusal says why; what is
// accepted is arguments "--NAME" or "--NAME=VALUE" of the command's own
// options, never --config, and the command parses them (or refuses them as
// a user's typo) without anything worse.
#include <stddef.h>
#include <stdint.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

namespace {

struct settings {
    bool                     raw = false;
    std::string              mqtt, config;
    std::vector<std::string> keys;
    int                      stale = 0;
};

void add_options(CLI::App &cmd, settings &s)
{
    cmd.add_option("--key", s.keys, "key")->allow_extra_args(false);
    cmd.add_option("--config", s.config, "config");
    cmd.add_flag("--raw", s.raw, "flag");
    cmd.add_option("--mqtt", s.mqtt, "value");
    cmd.add_option("--stale", s.stale, "number");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    fuzz_input     cut(input, size);
    const bool     scan = (cut.byte() & 1) != 0;
    size_t         len  = 0;
    const uint8_t *file = cut.rest(len);

    CLI::App  app{"fuzz", "ostrelble"};
    settings  in_decode, in_scan;
    CLI::App *decode   = app.add_subcommand("decode");
    CLI::App *scanning = app.add_subcommand("scan");
    add_options(*decode, in_decode);
    add_options(*scanning, in_scan);
    CLI::App &command = scan ? *scanning : *decode;

    std::vector<std::string> args;
    bool                     holds_key = false;
    std::string              error;
    const std::string        text(reinterpret_cast<const char *>(file), len);
    if (!cli::config_text_arguments(command, text, "fuzz.conf", args, holds_key, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    bool key_given = false;
    for (const std::string &a : args) {
        FUZZ_CHECK(a.size() > 2 && a.compare(0, 2, "--") == 0);
        const std::string name = a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
        FUZZ_CHECK(name != "config");
        FUZZ_CHECK(command.get_option_no_throw("--" + name) != nullptr);
        key_given = key_given || name == "key";
    }
    FUZZ_CHECK(!key_given || holds_key);

    std::vector<std::string> argv = {"ostrelble", command.get_name()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> ptrs;
    for (std::string &a : argv)
        ptrs.push_back(&a[0]);
    try {
        app.parse(static_cast<int>(ptrs.size()), ptrs.data());
    } catch (const CLI::ParseError &) {
        // A value of the wrong kind: the tool says so, as for the command line.
    }
    return 0;
}
