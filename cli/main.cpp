// SPDX-License-Identifier: MIT
// ostrelble: decodes advertisements given as arguments or read from standard
// input, one result per advertisement, flushed as soon as it is known.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "key_store.h"
#include "line_decoder.h"
#include "line_reader.h"
#include "output.h"

namespace {

constexpr int exit_ok      = 0;
constexpr int exit_failed  = 1;
constexpr int exit_usage   = 2;
constexpr char key_env[]   = "OSTRELBLE_KEY";

const char main_footer[] = R"(
See 'ostrelble decode --help' for the input forms, keys and output.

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
Blank lines and text after # are ignored.

Keys: a device with its own key (--key ADDRESS=KEY, --keys FILE) is decoded with
that key only; a key without an address serves lines without an address, and
every line when no device has a key of its own. A line whose device has no key
is reported, never tried with another key. Later keys replace earlier ones in
the order --keys, OSTRELBLE_KEY, --key. Keys are never printed.
Key file: one 'AA:BB:CC:DD:EE:FF KEY' per line, # comments; keep it chmod 600.
OSTRELBLE_KEY: KEY or ADDRESS=KEY, keeps the key out of the process list.

Output: one line per advertisement on standard output; every failing line gets
one message with its line number on standard error and decoding goes on.
Values are rounded to their step (0.01 V prints 2 decimals, 0.001 A 3, whole
watts none); n/a (JSON null) marks a reading the device reports as not available.

Examples:
  ostrelble decode --key 0123456789abcdef0123456789abcdef e1021060a000...
  scanner | ostrelble decode --keys ~/.config/ostrelble/keys --json
  ostrelble decode --key AA:BB:CC:DD:EE:FF=0123... --raw --csv < capture.txt

Exit status: 0 when every advertisement decoded, 1 when any failed, 2 on usage errors.)";

struct options {
    std::vector<std::string> keys;
    std::string              key_file;
    bool                     json = false;
    bool                     csv  = false;
    bool                     raw  = false;
    std::vector<std::string> inputs;
};

bool is_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Argument errors quote the offending argument, which may be a key: hide
// every word that looks like key material (8+ characters with a digit, or 16+).
std::string redact(const std::string &msg)
{
    std::string out;
    size_t      i = 0;
    while (i < msg.size()) {
        if (!is_alnum(msg[i])) {
            out += msg[i++];
            continue;
        }
        size_t j         = i;
        bool   has_digit = false;
        while (j < msg.size() && is_alnum(msg[j]))
            has_digit |= msg[j++] <= '9';
        const size_t n = j - i;
        out += (n >= 16 || (n >= 8 && has_digit)) ? std::string("<redacted>") : msg.substr(i, n);
        i = j;
    }
    return out;
}

// Overwrites key texts in argv so that the process list stops showing them.
void scrub_key_arguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        char *value = nullptr;
        if (strcmp(argv[i], "--key") == 0 && i + 1 < argc)
            value = argv[++i];
        else if (strncmp(argv[i], "--key=", 6) == 0)
            value = argv[i] + 6;
        if (value != nullptr)
            memset(value, 'x', strlen(value));
    }
}

bool load_keys(const options &opt, cli::key_store &keys, std::string &error)
{
    if (!opt.key_file.empty()) {
        std::string warning;
        if (!keys.load_file(opt.key_file, error, warning))
            return false;
        if (!warning.empty())
            fprintf(stderr, "ostrelble: warning: %s\n", warning.c_str());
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

int run_decode(const options &opt)
{
    cli::key_store keys;
    std::string    error;
    if (!load_keys(opt, keys, error)) {
        fprintf(stderr, "ostrelble: %s\n", error.c_str());
        return exit_usage;
    }

    std::unique_ptr<cli::output> out = opt.json  ? cli::make_json_output(stdout)
                                       : opt.csv ? cli::make_csv_output(stdout, opt.raw)
                                                 : cli::make_text_output(stdout);
    out->begin();

    if (!opt.inputs.empty()) {
        cli::line_decoder dec(keys, *out, opt.raw, "argument");
        for (size_t i = 0; i < opt.inputs.size(); ++i) {
            // An address given as its own argument belongs to the next one.
            cli::address a;
            if (cli::parse_address(opt.inputs[i], a) && i + 1 < opt.inputs.size()) {
                dec.line(i + 2, opt.inputs[i] + " " + opt.inputs[i + 1]);
                ++i;
            } else {
                dec.line(i + 1, opt.inputs[i]);
            }
        }
        return dec.failures() != 0 ? exit_failed : exit_ok;
    }

    cli::line_decoder dec(keys, *out, opt.raw, "line");
    cli::line_reader reader(stdin);
    std::string      text;
    bool             too_long = false;
    for (size_t number = 1; reader.next(text, too_long); ++number) {
        if (too_long)
            dec.too_long(number);
        else
            dec.line(number, text);
    }
    return dec.failures() != 0 ? exit_failed : exit_ok;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Decodes the encrypted Bluetooth LE product advertisements of ostrel devices.", "ostrelble"};
    app.set_version_flag("--version", OSTRELBLE_TOOL_VERSION);
    app.require_subcommand(0, 1);
    app.footer(main_footer);

    options opt;
    CLI::App *decode = app.add_subcommand("decode", "Decode advertisements from arguments or standard input");
    decode->add_option("--key", opt.keys,
                       "Advertisement key, 32 hex digits; ADDRESS=KEY ties it to one device. Repeatable")
        ->type_name("[ADDRESS=]KEY")
        ->allow_extra_args(false);
    decode->add_option("--keys", opt.key_file, "File of 'ADDRESS KEY' lines")->type_name("FILE");
    CLI::Option *json = decode->add_flag("--json", opt.json, "JSON Lines: one object per advertisement");
    CLI::Option *csv  = decode->add_flag("--csv", opt.csv, "CSV with a header row");
    json->excludes(csv);
    decode->add_flag("--raw", opt.raw, "Add the decrypted payload bytes in hex (also to unsupported-type errors)");
    decode->add_option("ADVERTISEMENT", opt.inputs, "Advertisements in hex; none: read standard input")
        ->type_name("");
    decode->footer(decode_footer);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        scrub_key_arguments(argc, argv);
        fprintf(stderr, "ostrelble: %s\nRun 'ostrelble --help' or 'ostrelble decode --help' for more information.\n",
                redact(e.what()).c_str());
        return exit_usage;
    }
    scrub_key_arguments(argc, argv);
    if (!decode->parsed()) {
        fprintf(stderr, "ostrelble: a command is required\n%s", app.help().c_str());
        return exit_usage;
    }
    return run_decode(opt);
}
