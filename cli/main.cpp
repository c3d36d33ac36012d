// SPDX-License-Identifier: MIT
// ostrelble: decodes advertisements from arguments, standard input, capture
// files or a live scan. Every input goes through one pipeline (source ->
// decode -> policy -> sink); this file only reads the command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "core/decoding.h"
#include "core/device_options.h"
#include "core/help_format.h"
#include "core/messages.h"
#include "core/output_stream.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/reload.h"
#include "keys/key_file.h"
#include "keys/key_sources.h"
#include "keys/key_store.h"
#include "keys/redact.h"
#include "sources/text_line.h"

namespace {

constexpr int exit_ok     = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage  = 2;
constexpr int exit_broken = 2; // an input that cannot be opened or read to its end

// The raw string ends at the first closing parenthesis followed by a double quote, so that pair
// must not appear in the text. The exit statuses listed repeat the constants above and have to
// change with them.
const char main_footer[] = R"(
See 'ostrelble devices --help' for listing the devices heard (no key needed),
'ostrelble decode --help' for the input forms, keys and output, and
'ostrelble scan --help' for a live scan through BlueZ.

Examples (the self-check's test key and advertisement):
  ostrelble devices --duration 10
  ostrelble decode --key 3f7a1c9e5b2d8046f1e3a5c7092b4d6e \
      e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946

Exit status: 0 when every advertisement decoded, 1 when any failed, 2 on usage errors.)";

const char decode_footer[] = R"(
Input: each ADVERTISEMENT argument, or else each line of standard input, is one
advertisement in hex (any case; 0x prefixes; spaces, colons, dashes or commas
between bytes), optionally preceded by the device address and a space:
  e1 02 10 60 a0 ...                 manufacturer-specific data, from the company id on
  02 01 06 20 ff e1 02 10 ...        whole advertising data; the tool takes the
                                     manufacturer structure of company 0x02E1
  AA:BB:CC:DD:EE:FF e1021060a0...    either form, from that device
  0x02E1 0x1060a000...               the company as a number, then the data (phone apps)
  <e1021060 a0000134 ...>            hex in angle brackets (phone apps)
  {737: b'\x10`\xa0...'}             bleak's and Home Assistant's manufacturer_data
  bluetoothctl's output              its ManufacturerData Key and Value dump lines
                                     (everyone's: other devices are counted, not errors)
  {"id":"AA:BB:CC:DD:EE:FF","rssi":-71,"manufacturerdata":"e10210..."}
                                     a receiver's JSON report (mac for id; optional time,
                                     receiver; everyone's, like bluetoothctl's; broken
                                     JSON is said once and counted)
Data without the company id (1060a0...) could be another company's: give
--form mfr-no-company for it, --form mfr or --form ad to force the others.
On standard input blank lines and text after # are skipped; an argument must
hold an advertisement. On a terminal, decode says it waits for lines.

Capture files: --file PATH (repeatable, - for standard input) reads a btsnoop
file (Android's HCI snoop log, btmon -w), a pcap or a pcapng file (link types
187, 201, 254: HCI; 251, 256, 272: link layer from a sniffer); a file that is
none of these is read as text lines. Advertisements come from LE (extended)
advertising reports and ADV_IND, ADV_NONCONN_IND, ADV_SCAN_IND, SCAN_RSP and
AUX_ADV_IND PDUs, with the capture's time, address and RSSI. Everyone else's
are skipped and counted in a summary on standard error (--quiet: none,
--verbose: each with its reason); our devices' failures are reported with
their packet, once per device and cause (the summary counts the rest).

Keys: a device with its own key (--key ADDRESS=KEY, --keys FILE) is decoded with
that key only; a key without an address serves lines without an address, and
every line when no device has a key of its own. A line whose device has no key
is reported, never tried with another key. Later keys replace earlier ones in
the order --keys, OSTRELBLE_KEY, --key. Keys are never printed.
A key is 32 hex digits in any case, with 0x or separators as above (a GUID too).
Key file: one 'AA:BB:CC:DD:EE:FF KEY [NAME]' per line, # comments; keep it chmod 600.
The name is what sinks show (the line, CSV and JSON "name", Home Assistant, tags);
the address stays the identity.
It may be - (standard input) or a pipe, e.g. --keys <(pass show ostrelble).
OSTRELBLE_KEY: KEY or ADDRESS=KEY, keeps the key out of the process list.

Output: one line per advertisement on standard output; a failing line gets one
message with its line number on standard error (a device's: once per cause, the
summary counts the rest) and decoding goes on. A reading that cannot be right (a
state without a name: the key may be wrong) is warned about once per device and
marked "plausible": false in JSON; MQTT leaves it out unless --mqtt-implausible.
Values are rounded to their step (0.01 V prints 2 decimals, 0.001 A 3, whole
watts none); n/a (JSON null) marks a reading the device reports as not available.

Examples (the self-check's test key and advertisement):
  ostrelble decode --key 3f7a1c9e5b2d8046f1e3a5c7092b4d6e \
      e1021060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946
  echo 'AA:BB:CC:DD:EE:FF 0x02E1 0x1060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946' |
      OSTRELBLE_KEY=3f7a1c9e5b2d8046f1e3a5c7092b4d6e ostrelble decode --json
  ostrelble decode --key 3f7a1c9e5b2d8046f1e3a5c7092b4d6e --form mfr-no-company \
      1060a0000134123f804eef55204b16112ec7cec57502b5b75b9d591946

With a scanner or a capture (your own key file):
  bluetoothctl --timeout 60 scan on | ostrelble decode --keys ~/.config/ostrelble/keys
  ostrelble decode --keys ~/.config/ostrelble/keys --file btsnoop_hci.log --json

Exit status: 0 when every advertisement decoded (a capture: read to its end),
1 when any of ours failed, 2 on usage errors and for a capture that cannot be
opened or is cut short or corrupt (reported with its packet; what came before stands).)";

// The parser writes into these fields through references taken when the options are added, so one
// object must live from then until `run` returns. All pipeline commands bind the same one.
struct options {
    std::vector<std::string> keys;
    std::string              key_file;
    std::string              config;
    bool                     raw     = false;
    bool                     quiet   = false;
    bool                     verbose = false;
    cli::device_options      devices;
    cli::source_context      sources; // --form
    // What the command line itself said of the keys; SIGHUP takes the rest
    // from the config file again.
    bool keys_on_command_line     = false;
    bool key_file_on_command_line = false;
};

// Every message that may quote the command line goes through `redact`.
bool load_keys(const options &opt, const cli::redactor &redact, cli::key_store &keys, bool &keys_from_stdin,
               std::string &error, bool none_is_fine = false)
{
    std::string warning;
    const bool loaded = cli::load_keys(cli::key_sources{opt.key_file, opt.keys}, keys, keys_from_stdin, warning, error);
    // Said before `loaded` is looked at, so a file that fails to load still gets its warning.
    // `error` goes back unredacted: both callers pass it through `redact`.
    if (!warning.empty())
        cli::warn(redact(warning));
    if (!loaded)
        return false;
    if (keys.empty() && !none_is_fine) {
        error = "no key: give --key KEY, --key ADDRESS=KEY, --keys FILE or set OSTRELBLE_KEY";
        return false;
    }
    return true;
}

// SIGHUP's keys: the command line's, the config file's as it is now, the
// key file as it is now. Standard input cannot be read twice.
bool reload_keys(const options &opt, const CLI::App &cmd, const cli::redactor &redact, cli::key_store &keys,
                 std::string &error)
{
    // Works on a copy, because `opt.keys` and `opt.key_file` may still hold what the config file
    // said at the start, and those values must give way to the present ones.
    options now = opt;
    if (!opt.config.empty()) {
        std::vector<std::string> file, args;
        // Each setting is read from the config file only if the command line did not give it; the
        // first one that cannot be read ends the reload.
        if ((!opt.key_file_on_command_line && !cli::config_values(cmd, opt.config, "keys", file, error)) ||
            (!opt.keys_on_command_line && !cli::config_values(cmd, opt.config, "key", args, error))) {
            error = redact(error);
            return false;
        }
        // The last "keys" value counts. When the entry has been removed from the config file the
        // path becomes empty, which means no key file.
        if (!opt.key_file_on_command_line)
            now.key_file = file.empty() ? std::string() : file.back();
        // Replaced as a whole, not added to, so a key deleted from the config file is gone after
        // the reload.
        if (!opt.keys_on_command_line)
            now.keys = args;
    }
    // Tested after the merge, so it catches "-" from the command line and from the config file
    // alike.
    if (now.key_file == "-") {
        error = "the keys came from standard input, which cannot be read again";
        return false;
    }
    bool from_stdin = false;
    if (!load_keys(now, redact, keys, from_stdin, error)) {
        error = redact(error);
        return false;
    }
    return true;
}

// "ostrelble 1.0.0", the library's own version when a shared build loaded
// another one, the cipher this CPU gets, and the optional parts built in or
// left out (a user asking why --mqtt refuses looks here first).
std::string version_text()
{
    std::string text = std::string("ostrelble ") + OSTRELBLE_TOOL_VERSION;
    if (strcmp(ostrelble_version(), OSTRELBLE_TOOL_VERSION) != 0)
        text += std::string(" (library ") + ostrelble_version() + ")";
    text += std::string("\ndecrypts with ") + cli::fastest_cipher_name() + "\n";
    // Two lists set at build time. An empty first one is spelt out as "none of ...", while an
    // empty second one drops its line.
    const std::string with = OSTRELBLE_TOOL_BUILT_WITH, without = OSTRELBLE_TOOL_BUILT_WITHOUT;
    text += "built with " + (with.empty() ? std::string("none of live scan, MQTT, HTTP") : with) + "\n";
    if (!without.empty())
        text += "built without " + without + "\n";
    return text;
}

// Writes text to standard output through the same checked path as readings.
int print_checked(const std::string &text)
{
    cli::output_stream out(1, "output");
    try {
        out.write(text);
        // Flushed inside the try, so that a failure on text still held in the buffer also ends in
        // exit_failed.
        out.flush();
    } catch (const cli::output_error &e) {
        cli::say(e.what());
        return exit_failed;
    }
    return exit_ok;
}

void add_common_options(CLI::App &cmd, options &opt)
{
    // One value for each --key. A vector option would otherwise go on taking arguments, and in
    // "decode --key KEY ADVERTISEMENT" the advertisement would be read as a second key.
    cmd.add_option("--key", opt.keys, "Advertisement key, 32 hex digits; ADDRESS=KEY ties it to one device. Repeatable")
        ->type_name("[ADDRESS=]KEY")
        ->allow_extra_args(false);
    cmd.add_option("--keys", opt.key_file, "File of 'ADDRESS KEY' lines")->type_name("FILE");
    // Only stores the path. main parses once to learn it, then parse_with_config parses again with
    // the file's settings added.
    cmd.add_option("--config", opt.config,
                   "Read options from FILE (INI or TOML: NAME = VALUE per long option, flags as NAME = true); "
                   "the command line wins")
        ->type_name("FILE");
    cmd.add_flag("--raw", opt.raw, "Add the decrypted payload bytes in hex (also to unsupported-type errors)");
    CLI::Option *quiet   = cmd.add_flag("--quiet", opt.quiet, "No summary of skipped advertisements");
    CLI::Option *verbose = cmd.add_flag("--verbose", opt.verbose,
                                        "Report every skipped advertisement, and the cipher in use");
    // Giving both is a parse error, so `run` never has to choose between them.
    quiet->excludes(verbose);
}

// Picks the sinks and sources, loads the keys, then builds the pipeline and drives it. The checks
// that return exit_usage all come before the first sink or source is made, so a usage error leaves
// nothing half started.
int run(const options &opt, CLI::App &cmd, cli::registry &reg, const cli::redactor &redact)
{
    std::vector<cli::sink_kind *> chosen;
    std::vector<std::string>      stdout_options;
    for (auto &k : reg.sinks)
        if (k->selected()) {
            chosen.push_back(k.get());
            if (k->writes_stdout())
                stdout_options.push_back(k->option());
        }
    // Only the first two are named, even when more were chosen.
    if (stdout_options.size() > 1) {
        cli::say(stdout_options[0] + " excludes " + stdout_options[1] + ": standard output takes one form");
        return exit_usage;
    }
    // The default is the sink that writes standard output under an empty option name. One chosen
    // sink is enough to keep it out, even a sink that leaves standard output alone.
    if (chosen.empty())
        for (auto &k : reg.sinks)
            if (k->writes_stdout() && k->option()[0] == '\0')
                chosen.push_back(k.get());

    std::vector<cli::source_kind *> sources;
    for (auto &k : reg.sources)
        if (cmd.get_name() == k->command() && k->selected())
            sources.push_back(k.get());
    // Fallback sources count only when no source of this command was selected, so they never run
    // beside a selected one.
    if (sources.empty())
        for (auto &k : reg.sources)
            if (cmd.get_name() == k->command() && k->is_fallback())
                sources.push_back(k.get());

    bool forwards = false; // a receiver for a decoder elsewhere needs no key
    // One such sink lets the whole run start without a key, whatever other sinks stand beside it.
    for (const cli::sink_kind *k : chosen)
        forwards = forwards || k->works_without_keys();
    cli::key_store keys;
    std::string    error;
    bool           keys_from_stdin = false;
    if (!load_keys(opt, redact, keys, keys_from_stdin, error, forwards)) {
        cli::say(redact(error));
        return exit_usage;
    }
    // Standard input can be read to its end only once, and the keys have used it up. `sources` is
    // complete here, so a fallback source is checked as well.
    for (const cli::source_kind *k : sources)
        if (keys_from_stdin && k->reads_stdin()) {
            cli::say("--keys: the keys came from standard input, so give the advertisements as arguments");
            return exit_usage;
        }
    // Installed before the pipeline exists, so the first advertisement already goes through this
    // cipher.
    const char *cipher = cli::install_fastest_cipher();
    if (opt.verbose)
        cli::say(std::string("decrypting with ") + cipher);

    // `keys` and `out` are declared ahead of `pipe` and so are destroyed after it; keep that
    // order, as the pipeline is given the one and the sinks the other.
    cli::output_stream   out(1, "output");
    const cli::verbosity v = opt.quiet     ? cli::verbosity::quiet
                             : opt.verbose ? cli::verbosity::verbose
                                           : cli::verbosity::normal;
    cli::pipeline        pipe(keys, opt.raw, v);
    // Not on a terminal, whose hangup must still end the run.
    if (isatty(0) != 1) {
        // The captured references stay valid because the objects belong to main. Each reload fills
        // a new store, so a device dropped from the key file loses its key, and a reload that
        // fails has not touched the store in `keys`.
        pipe.reload_keys_with([&opt, &cmd, &redact](std::unique_ptr<cli::key_store> &next, std::string &why) {
            next = std::make_unique<cli::key_store>();
            return reload_keys(opt, cmd, redact, *next, why);
        });
        // Comes after the reload function is handed over, so a signal caught from here on has one
        // to use.
        cli::catch_reload();
    }
    int status = exit_ok;
    try {
        for (auto &k : reg.policies)
            if (k->selected())
                pipe.add(k->make(opt.devices.max_devices));
        // Worked out before any sink is made, because the context passed to them carries it. One
        // live source among several makes the whole run live.
        bool live = false;
        for (cli::source_kind *k : sources)
            live = live || k->live();
        // Holds a reference to `out` and the address of `pipe`, both of which outlast the try
        // block.
        const cli::sink_context ctx{out, opt.raw, live, opt.devices.stale_s, opt.devices.max_devices, &pipe};
        for (cli::sink_kind *k : chosen)
            pipe.add(k->make(ctx));
        pipe.begin();
        for (cli::source_kind *k : sources) {
            try {
                // The source object lives for this statement only: it is gone when `run` returns
                // or throws, before the next source is made.
                k->make(opt.sources)->run(pipe);
            } catch (const cli::source_error &e) {
                // The sources after this one are not run, but control still reaches pipe.end(), so
                // the pipeline is ended as after a full run.
                cli::say(redact(e.what()));
                status = e.status;
                break;
            }
        }
        // Stands in the outer try, so an output or sink error thrown while ending is handled like
        // one thrown while a source runs.
        pipe.end();
    } catch (const cli::output_error &e) {
        // Returns at once, without the reports. A sink_error below does go on to them, and its
        // status replaces one that a source left.
        cli::say(e.what());
        return exit_failed;
    } catch (const cli::sink_error &e) {
        cli::say(redact(e.what()));
        status = e.status;
    }
    if (v != cli::verbosity::quiet)
        for (const std::string &line : pipe.reports())
            cli::say(line);
    // A status set by a source or sink comes first, then broken inputs (2), then failed
    // advertisements (1). A capture that is cut short and also had failures therefore gives 2.
    if (status != exit_ok)
        return status;
    if (pipe.broken_inputs() != 0)
        return exit_broken;
    // A reading that cannot be right was decoded and written, marked and
    // warned about: no failure (the library's own reference of state 14 is one).
    return pipe.failures() != 0 ? exit_failed : exit_ok;
}

} // namespace

// The commands that run the pipeline ("decode" and each source's), each with
// the options every part of the pipeline adds.
std::map<std::string, CLI::App *> add_pipeline_commands(CLI::App &app, cli::registry &reg, options &opt)
{
    std::map<std::string, CLI::App *> commands;
    CLI::App *decode = app.add_subcommand("decode", "Decode advertisements from arguments or standard input");
    decode->footer(decode_footer);
    commands["decode"] = decode;
    for (auto &k : reg.sources) {
        // A reference into the map: a name met for the first time gets a null entry, which the
        // assignment below fills. Sources that name the same command, "decode" included, share one
        // subcommand.
        CLI::App *&cmd = commands[k->command()];
        if (cmd == nullptr)
            cmd = app.add_subcommand(k->command(), k->command_help() != nullptr ? k->command_help() : "");
    }
    // Policies and sinks add their options to every command, sources only to their own. One kind
    // is thus asked once for each command, which works out because a run parses at most one of
    // them.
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
        cli::add_device_options(cmd, opt.devices);
        // Every text the command reads is read by one --form.
        for (auto &k : reg.sources)
            if (entry.first == k->command() && k->reads_text()) {
                // Added once however many text sources the command has: CLI11 throws when an
                // option name is added to a command twice.
                cli::add_text_form_option(cmd, opt.sources.form);
                break;
            }
    }
    return commands;
}

// Parses again with the config file's settings right after the command's
// name. False when the file cannot be read (said).
bool parse_with_config(CLI::App &app, const CLI::App &cmd, const options &opt, int argc, char **argv,
                       const cli::redactor &redactor)
{
    std::vector<std::string> extra;
    std::string              error, warning;
    if (!cli::config_arguments(cmd, opt.config, extra, warning, error)) {
        // Scrubbed here because main returns straight away on false. The redactor can still clean
        // the message, as it copied the sensitive arguments when it was built.
        redactor.scrub(argc, argv);
        cli::say(redactor(error));
        return false;
    }
    if (!warning.empty())
        cli::warn(redactor(warning));
    // argv must still be unscrubbed here: afterwards its sensitive arguments are rows of x, and
    // the second parse would take those for keys.
    std::vector<std::string> args(argv, argv + argc);
    size_t                   at = 1;
    // In "ostrelble decode --json" the name is at 1, so `extra` goes in at 2, ahead of --json. If
    // the name is not found, `at` ends at args.size() and the `min` keeps the insertion at the end
    // instead of one past it.
    while (at < args.size() && args[at] != cmd.get_name())
        ++at;
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())), extra.begin(), extra.end());
    // These point into the strings of `args`, which must therefore not change or grow until the
    // parse has returned.
    std::vector<char *> ptrs;
    for (std::string &a : args)
        ptrs.push_back(&a[0]);
    // Ends the array as argv ends, with a null pointer that the count passed below leaves out.
    ptrs.push_back(nullptr);
    // Throws the same exceptions as the first parse; the call to this function stands inside
    // main's try, which handles them.
    app.parse(static_cast<int>(args.size()), ptrs.data());
    return true;
}

// Builds all commands first, parses, parses again if a config file was named, scrubs the arguments
// and only then runs the one command that was given. Help, version and parse errors leave through
// the exceptions CLI11 throws.
int main(int argc, char **argv)
{
    CLI::App app{"Decodes the encrypted Bluetooth LE product advertisements of ostrel devices.", "ostrelble"};
    // This string is not what gets printed: the CallForVersion handler below writes version_text()
    // instead.
    app.set_version_flag("--version", OSTRELBLE_TOOL_VERSION);
    // At most one command can be parsed, which the searches for the parsed one below count on.
    // None at all is let through, so that the end of main can answer it with the help.
    app.require_subcommand(0, 1);
    app.footer(main_footer);
    app.formatter(cli::help_formatter());
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.get_option("--version")->description("Print the version and the cipher this CPU gets, and exit");

    // Must stay alive until the command has run: `own` and the lists in `run` hold plain pointers
    // to its entries.
    cli::registry reg;
    cli::register_all(reg);

    options                                 opt;
    const std::map<std::string, CLI::App *> commands = add_pipeline_commands(app, reg, opt);

    // Commands of their own, after the pipeline's.
    std::vector<std::pair<CLI::App *, cli::command_kind *>> own;
    // These get only the options they add themselves, none of the pipeline's, and they are run by
    // their own `run` at the end of main.
    for (auto &k : reg.commands) {
        CLI::App *cmd = app.add_subcommand(k->name(), k->help());
        k->add_options(*cmd);
        own.emplace_back(cmd, k.get());
    }

    // Has to be built before the parse, whose errors may quote arguments, and before any scrub,
    // after which argv no longer holds the text to look for.
    const cli::redactor redactor(argc, argv);
    try {
        app.parse(argc, argv);
        CLI::App *cmd = nullptr;
        for (auto &entry : commands)
            if (entry.second->parsed())
                cmd = entry.second;
        if (cmd != nullptr) {
            // Counted between the two parses: the second one sees the config file's settings as
            // arguments too, and their source could no longer be told apart.
            opt.keys_on_command_line     = cmd->count("--key") > 0;
            opt.key_file_on_command_line = cmd->count("--keys") > 0;
        }
        if (cmd != nullptr && !opt.config.empty() && !parse_with_config(app, *cmd, opt, argc, argv, redactor))
            return exit_usage;
    } catch (const CLI::CallForHelp &) {
        // In CLI11 the exceptions for help and version derive from ParseError, so their handlers
        // must stand before that one, or --help would end as a usage error.
        redactor.scrub(argc, argv);
        // "decode --help" finds its command here and prints that help; a plain --help finds none
        // and falls through to the program's own.
        for (auto &entry : commands)
            if (entry.second->parsed())
                return print_checked(entry.second->help());
        for (auto &c : own)
            if (c.first->parsed())
                return print_checked(c.first->help());
        return print_checked(app.help());
    } catch (const CLI::CallForAllHelp &) {
        redactor.scrub(argc, argv);
        return print_checked(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion &) {
        return print_checked(version_text());
    } catch (const CLI::ParseError &e) {
        // Wiping argv first costs the message nothing: the redactor compares with its own copies.
        redactor.scrub(argc, argv);
        cli::say(redactor(e.what()) + "\nRun 'ostrelble --help' or 'ostrelble decode --help' for more information.");
        return exit_usage;
    }
    // Not earlier on this path, since parse_with_config copies argv. The values already parsed are
    // strings of their own in `opt`, so the keys given there survive.
    redactor.scrub(argc, argv);
    // The pointer found in the try block ended with it, so the parsed command is looked up again.
    for (auto &entry : commands)
        if (entry.second->parsed())
            return run(opt, *entry.second, reg, redactor);
    for (auto &c : own)
        if (c.first->parsed())
            return c.second->run(redactor);
    std::string help = app.help();
    while (!help.empty() && help.back() == '\n')
        help.pop_back();
    // Reached only when no command was given; the program's help follows the message, without its
    // trailing line breaks.
    cli::say("a command is required\n" + help);
    return exit_usage;
}
