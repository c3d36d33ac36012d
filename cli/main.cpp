// SPDX-License-Identifier: MIT
// ostrelble: decodes advertisements from arguments, standard input, capture
// files or a live scan. Every input goes through one pipeline (source ->
// decode -> policy -> sink); this file only reads the command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "core/decoding.h"
#include "core/messages.h"
#include "core/output_stream.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "keys/key_file.h"
#include "keys/key_store.h"
#include "keys/redact.h"

namespace {

constexpr int exit_ok      = 0;
constexpr int exit_failed  = 1;
constexpr int exit_usage   = 2;
constexpr int exit_broken  = 2; // an input that cannot be opened or read to its end
constexpr char key_env[]   = "OSTRELBLE_KEY";

const char main_footer[] = R"(
See 'ostrelble decode --help' for the input forms, keys and output, and
'ostrelble scan --help' for a live scan through BlueZ.

Example:
  OSTRELBLE_KEY=0123456789abcdef0123456789abcdef ostrelble decode e1021060a000...

Exit status: 0 when every advertisement decoded, 1 when any failed, 2 on usage errors.)";

const char decode_footer[] = R"(
Input: each ADVERTISEMENT argument, or else each line of standard input, is one
advertisement in hex (any case; 0x prefixes; spaces, colons, dashes or commas
between bytes), optionally preceded by the device address and a space:
  e1 02 10 60 a0 ...                 manufacturer-specific data, from the company id on
  02 01 06 20 ff e1 02 10 ...        whole advertising data; the tool takes the
                                     manufacturer structure of company 0x02E1
  AA:BB:CC:DD:EE:FF e1021060a0...    either form, from that device
On standard input blank lines and text after # are skipped; an argument must
hold an advertisement.

Capture files: --file PATH (repeatable, - for standard input) reads a btsnoop
file (Android's HCI snoop log, btmon -w), a pcap or a pcapng file (link types
187, 201, 254: HCI; 251, 256, 272: link layer from a sniffer); a file that is
none of these is read as text lines. Advertisements come from LE (extended)
advertising reports and ADV_IND, ADV_NONCONN_IND, ADV_SCAN_IND, SCAN_RSP and
AUX_ADV_IND PDUs, with the capture's time, address and RSSI. Everyone else's
are skipped and counted in a summary on standard error (--quiet: none,
--verbose: each with its reason); our devices' failures are reported per packet.

Keys: a device with its own key (--key ADDRESS=KEY, --keys FILE) is decoded with
that key only; a key without an address serves lines without an address, and
every line when no device has a key of its own. A line whose device has no key
is reported, never tried with another key. Later keys replace earlier ones in
the order --keys, OSTRELBLE_KEY, --key. Keys are never printed.
A key is 32 hex digits in any case, with 0x or separators as above (a GUID too).
Key file: one 'AA:BB:CC:DD:EE:FF KEY [NAME]' per line, # comments; keep it chmod 600.
The name is what sinks show (JSON "name", Home Assistant, tags); the address stays the identity.
It may be - (standard input) or a pipe, e.g. --keys <(pass show ostrelble).
OSTRELBLE_KEY: KEY or ADDRESS=KEY, keeps the key out of the process list.

Output: one line per advertisement on standard output; every failing line gets
one message with its line number on standard error and decoding goes on.
Values are rounded to their step (0.01 V prints 2 decimals, 0.001 A 3, whole
watts none); n/a (JSON null) marks a reading the device reports as not available.

Examples:
  ostrelble decode --key 0123456789abcdef0123456789abcdef e1021060a000...
  scanner | ostrelble decode --keys ~/.config/ostrelble/keys --json
  ostrelble decode --key AA:BB:CC:DD:EE:FF=0123... --raw --csv < capture.txt
  ostrelble decode --keys ~/.config/ostrelble/keys --file btsnoop_hci.log --json

Exit status: 0 when every advertisement decoded (a capture: read to its end),
1 when any of ours failed, 2 on usage errors and for a capture that cannot be
opened or is cut short or corrupt (reported with its packet; what came before stands).)";

// Every message that may quote the command line goes through it.
const cli::redactor *redactor_ = nullptr;

std::string redact(const std::string &msg)
{
    return redactor_ != nullptr ? (*redactor_)(msg) : msg;
}

struct options {
    std::vector<std::string> keys;
    std::string              key_file;
    std::string              config;
    bool                     raw     = false;
    bool                     quiet   = false;
    bool                     verbose = false;
};

bool load_keys(const options &opt, cli::key_store &keys, bool &keys_from_stdin, std::string &error)
{
    if (!opt.key_file.empty()) {
        cli::key_file_read file;
        if (!cli::read_key_file(opt.key_file, file, error))
            return false;
        if (!file.warning.empty())
            cli::warn(redact(file.warning));
        keys_from_stdin = file.from_stdin;
        if (!keys.load_text(file.text.text, opt.key_file == "-" ? "standard input" : opt.key_file, error))
            return false;
    }
    const char *env = getenv(key_env);
    if (env != nullptr && env[0] != '\0' && !keys.add(env, key_env, error))
        return false;
    size_t without_address = 0;
    for (const std::string &key_arg : opt.keys) {
        if (key_arg.find('=') == std::string::npos && ++without_address > 1) {
            error = "--key: more than one key without a device address; use --key ADDRESS=KEY for each device";
            return false;
        }
        if (!keys.add(key_arg, "--key", error))
            return false;
    }
    if (keys.empty()) {
        error = "no key: give --key KEY, --key ADDRESS=KEY, --keys FILE or set OSTRELBLE_KEY";
        return false;
    }
    return true;
}

// "ostrelble 1.0.0", the library's own version when a shared build loaded
// another one, and the cipher this CPU gets.
std::string version_text()
{
    std::string text = std::string("ostrelble ") + OSTRELBLE_TOOL_VERSION;
    if (strcmp(ostrelble_version(), OSTRELBLE_TOOL_VERSION) != 0)
        text += std::string(" (library ") + ostrelble_version() + ")";
    return text + "\ndecrypts with " + cli::fastest_cipher_name() + "\n";
}

// Writes text to standard output through the same checked path as readings.
int print_checked(const std::string &text)
{
    cli::output_stream out(1, "output");
    try {
        out.write(text);
        out.flush();
    } catch (const cli::output_error &e) {
        cli::say(e.what());
        return exit_failed;
    }
    return exit_ok;
}

void add_common_options(CLI::App &cmd, options &opt)
{
    cmd.add_option("--key", opt.keys,
                   "Advertisement key, 32 hex digits; ADDRESS=KEY ties it to one device. Repeatable")
        ->type_name("[ADDRESS=]KEY")
        ->allow_extra_args(false);
    cmd.add_option("--keys", opt.key_file, "File of 'ADDRESS KEY' lines")->type_name("FILE");
    cmd.add_option("--config", opt.config,
                   "Read options from FILE (INI or TOML: NAME = VALUE per long option, flags as NAME = true); "
                   "the command line wins")
        ->type_name("FILE");
    cmd.add_flag("--raw", opt.raw, "Add the decrypted payload bytes in hex (also to unsupported-type errors)");
    CLI::Option *quiet   = cmd.add_flag("--quiet", opt.quiet, "No summary of skipped advertisements");
    CLI::Option *verbose = cmd.add_flag("--verbose", opt.verbose, "Report every skipped advertisement, and the cipher in use");
    quiet->excludes(verbose);
}

int run(const options &opt, CLI::App &cmd, cli::registry &reg)
{
    std::vector<cli::sink_kind *> chosen;
    std::vector<std::string>      stdout_options;
    for (auto &k : reg.sinks)
        if (k->selected()) {
            chosen.push_back(k.get());
            if (k->writes_stdout())
                stdout_options.push_back(k->option());
        }
    if (stdout_options.size() > 1) {
        cli::say(stdout_options[0] + " excludes " + stdout_options[1] + ": standard output takes one form");
        return exit_usage;
    }
    if (chosen.empty())
        for (auto &k : reg.sinks)
            if (k->writes_stdout() && k->option()[0] == '\0')
                chosen.push_back(k.get());

    std::vector<cli::source_kind *> sources;
    for (auto &k : reg.sources)
        if (cmd.get_name() == k->command() && k->selected())
            sources.push_back(k.get());
    if (sources.empty())
        for (auto &k : reg.sources)
            if (cmd.get_name() == k->command() && k->is_fallback())
                sources.push_back(k.get());

    cli::key_store keys;
    std::string    error;
    bool           keys_from_stdin = false;
    if (!load_keys(opt, keys, keys_from_stdin, error)) {
        cli::say(redact(error));
        return exit_usage;
    }
    for (const cli::source_kind *k : sources)
        if (keys_from_stdin && k->reads_stdin()) {
            cli::say("--keys: the keys came from standard input, so give the advertisements as arguments");
            return exit_usage;
        }
    const char *cipher = cli::install_fastest_cipher();
    if (opt.verbose)
        cli::say(std::string("decrypting with ") + cipher);

    cli::output_stream out(1, "output");
    const cli::verbosity v = opt.quiet ? cli::verbosity::quiet
                             : opt.verbose ? cli::verbosity::verbose
                                           : cli::verbosity::normal;
    cli::pipeline pipe(keys, opt.raw, v);
    int           status = exit_ok;
    try {
        for (auto &k : reg.policies)
            if (k->selected())
                pipe.add(k->make());
        bool live = false;
        for (cli::source_kind *k : sources)
            live = live || k->live();
        const cli::sink_context ctx{out, opt.raw, live, pipe.decoded_counter()};
        for (cli::sink_kind *k : chosen)
            pipe.add(k->make(ctx));
        pipe.begin();
        for (cli::source_kind *k : sources) {
            try {
                k->make()->run(pipe);
            } catch (const cli::source_error &e) {
                cli::say(redact(e.what()));
                status = e.status;
                break;
            }
        }
        pipe.end();
    } catch (const cli::output_error &e) {
        cli::say(e.what());
        return exit_failed;
    } catch (const cli::sink_error &e) {
        cli::say(redact(e.what()));
        status = e.status;
    }
    if (v != cli::verbosity::quiet)
        for (const std::string &line : pipe.reports())
            cli::say(line);
    if (status != exit_ok)
        return status;
    if (pipe.broken_inputs() != 0)
        return exit_broken;
    return pipe.failures() != 0 ? exit_failed : exit_ok;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Decodes the encrypted Bluetooth LE product advertisements of ostrel devices.", "ostrelble"};
    app.set_version_flag("--version", OSTRELBLE_TOOL_VERSION);
    app.require_subcommand(0, 1);
    app.footer(main_footer);

    cli::registry reg;
    cli::register_all(reg);

    options                          opt;
    std::map<std::string, CLI::App *> commands;
    CLI::App *decode = app.add_subcommand("decode", "Decode advertisements from arguments or standard input");
    decode->footer(decode_footer);
    commands["decode"] = decode;
    for (auto &k : reg.sources) {
        CLI::App *&cmd = commands[k->command()];
        if (cmd == nullptr)
            cmd = app.add_subcommand(k->command(), k->command_help() != nullptr ? k->command_help() : "");
    }
    for (auto &entry : commands) {
        CLI::App &cmd = *entry.second;
        add_common_options(cmd, opt);
        for (auto &k : reg.sources)
            if (entry.first == k->command())
                k->add_options(cmd);
        for (auto &k : reg.policies)
            k->add_options(cmd);
        for (auto &k : reg.sinks)
            k->add_options(cmd);
    }

    const cli::redactor redactor(argc, argv);
    redactor_ = &redactor;
    try {
        app.parse(argc, argv);
        CLI::App *cmd = nullptr;
        for (auto &entry : commands)
            if (entry.second->parsed())
                cmd = entry.second;
        if (cmd != nullptr && !opt.config.empty()) {
            // Parse again with the file's settings right after the command's name.
            std::vector<std::string> extra;
            std::string              error;
            if (!cli::config_arguments(*cmd, opt.config, extra, error)) {
                redactor.scrub(argc, argv);
                cli::say(redact(error));
                return exit_usage;
            }
            std::vector<std::string> args(argv, argv + argc);
            size_t                   at = 1;
            while (at < args.size() && args[at] != cmd->get_name())
                ++at;
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())), extra.begin(),
                        extra.end());
            std::vector<char *> ptrs;
            for (std::string &a : args)
                ptrs.push_back(&a[0]);
            ptrs.push_back(nullptr);
            app.parse(static_cast<int>(args.size()), ptrs.data());
        }
    } catch (const CLI::CallForHelp &) {
        redactor.scrub(argc, argv);
        for (auto &entry : commands)
            if (entry.second->parsed())
                return print_checked(entry.second->help());
        return print_checked(app.help());
    } catch (const CLI::CallForAllHelp &) {
        redactor.scrub(argc, argv);
        return print_checked(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion &) {
        return print_checked(version_text());
    } catch (const CLI::ParseError &e) {
        redactor.scrub(argc, argv);
        cli::say(redact(e.what()) + "\nRun 'ostrelble --help' or 'ostrelble decode --help' for more information.");
        return exit_usage;
    }
    redactor.scrub(argc, argv);
    for (auto &entry : commands)
        if (entry.second->parsed())
            return run(opt, *entry.second, reg);
    std::string help = app.help();
    while (!help.empty() && help.back() == '\n')
        help.pop_back();
    cli::say("a command is required\n" + help);
    return exit_usage;
}
