// SPDX-License-Identifier: MIT
// `ostrelble encode`: a reading in, the advertisement a device would send
// out, in any form `decode` reads. The reading is FIELD=VALUE arguments or
// JSON lines on standard input (decode --json's objects); the bit layouts
// and the refusals are the encoder's (../encode/).
#include <stdio.h>

#include <ctype.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/advertisement.h"
#include "core/command.h"
#include "core/hex_text.h"
#include "core/messages.h"
#include "core/output_stream.h"
#include "core/registry.h"
#include "keys/key_sources.h"
#include "keys/key_text.h"
#include "keys/redact.h"
#include "reading_values.h"
#include "record_encoder.h"

namespace cli {

namespace {

const char encode_footer[] = R"(
Makes the manufacturer data a device would send for a reading: the header, the
nonce, the key-check byte and the payload encrypted under the key, exact to the
bit. The reading is FIELD=VALUE arguments (the names decode --json prints:
battery_voltage_v=13.24 state=bulk load_current_a=null), or else one JSON object
a line on standard input, as decode --json prints them; its record_type,
model_id and nonce are used unless --type, --model and --nonce say otherwise.
A field left out is null where the device can say 'not available', else 0.
Values are rounded to their field's step; one out of range, a state or error
without a name (every error but 0; --raw-codes sends them), a field of another
family: an error naming the field and its range. Bits the decoder ignores are
written as 0, or taken from --fill.

Forms (--form), each one decode reads:
  mfr             e1021060a0...   manufacturer data from the company id on (default)
  mfr-no-company  1060a0...       the bytes after the company id
  company         0x02E1 0x1060a0...   the company as a number, then the data
  ad              020106..ffe102...    whole advertising data: flags, then the structure
  line            ADDRESS e10210...    with the device address (--address)
  bleak           {737: b'\x10`...'}   bleak's and Home Assistant's manufacturer_data
  bluetoothctl    its ManufacturerData Key and Value lines
  json            {"id":ADDRESS,"rssi":-60,"manufacturerdata":"e10210..."}   a receiver's line

Examples (the self-check's test key):
  ostrelble encode --key 3f7a1c9e5b2d8046f1e3a5c7092b4d6e --type solar --nonce 0x1234 \
      state=bulk battery_voltage_v=13.24 battery_current_a=5.4 pv_power_w=340 yield_today_wh=1200
  ostrelble decode --json --key KEY capture.txt | ostrelble encode --key KEY

Exit status: 0 when every reading was encoded, 1 when any was refused, 2 on usage errors.)";

// A new form needs an entry in the forms map and a case in format(), and its name belongs in the
// footer and the help of --form.
enum class out_form { mfr, mfr_no_company, company, ad, line, bleak, bluetoothctl, json };

// Serves both the check of --form and the lookup in run(), so a name that passes the check is
// certain to be found.
const std::map<std::string, out_form> forms = {
    {"mfr", out_form::mfr},
    {"mfr-no-company", out_form::mfr_no_company},
    {"company", out_form::company},
    {"ad", out_form::ad},
    {"line", out_form::line},
    {"bleak", out_form::bleak},
    {"bluetoothctl", out_form::bluetoothctl},
    {"json", out_form::json},
};

// Record types by number or name ("solar charger", solar-charger, solar).
bool parse_record_type(const std::string &text, uint8_t &out)
{
    // Base 0 lets the prefix decide: "4" and "0x04" are both 4, while "010" is octal and gives 8.
    char               *end = nullptr;
    const unsigned long n   = strtoul(text.c_str(), &end, 0);
    // A number counts only if the whole text was used up. One above 255 is refused here and not
    // tried as a name; "solar" stops at its first letter and goes on below.
    if (!text.empty() && *end == '\0')
        return n <= 255 ? (out = static_cast<uint8_t>(n), true) : false;
    std::string spaced = text;
    // Brings spellings together, so "Solar-Charger" and "solar_charger" both become "solar
    // charger". The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    for (char &c : spaced)
        c = c == '-' || c == '_' ? ' ' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const struct {
        const char *name;
        uint8_t     type;
    } shorts[] = {{"solar", 1}, {"batmon", 2}, {"dcdc", 4}, {"ac", 8}};
    for (const auto &s : shorts)
        if (spaced == s.name)
            return out = s.type, true;
    // Tries the library's names for types 0 to 15; a type beyond that can be given only as a
    // number.
    for (unsigned t = 0; t < 16; ++t)
        if (spaced == ostrelble_device_type_str(static_cast<ostrelble_device_type>(t)))
            return out = static_cast<uint8_t>(t), true;
    return false;
}

// Makes a check for numbers from 0 to max. The minus sign is refused by hand because strtoul
// accepts it and wraps the value round. The limit is captured by value, so the check can outlive
// this call.
CLI::Validator number_up_to(unsigned long max)
{
    return CLI::Validator(
        [max](std::string &v) {
            char               *end = nullptr;
            const unsigned long n   = strtoul(v.c_str(), &end, 0);
            return !v.empty() && *end == '\0' && v[0] != '-' && n <= max
                       ? std::string()
                       : "expected a number from 0 to " + std::to_string(max) + " (0x for hex)";
        },
        "");
}

// Writes the bytes as a Python bytes literal: 10 60 5c becomes b'\x10`\\'. Quote and backslash
// need escaping to keep the literal whole. The buffer of five holds a backslash, an x, two digits
// and the terminating zero.
std::string python_bytes(const uint8_t *p, size_t n)
{
    std::string s = "b'";
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        char          esc[5];
        if (c == '\\' || c == '\'')
            s += '\\', s += static_cast<char>(c);
        else if (c == '\t')
            s += "\\t";
        else if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else if (c >= 0x20 && c < 0x7F && c != '#') // '#' starts a comment on decode's input
            s += static_cast<char>(c);
        else
            snprintf(esc, sizeof esc, "\\x%02x", c), s += esc;
    }
    return s + "'";
}

// bluetoothctl's dump: 16 bytes a line, then the ASCII column.
std::string bluetoothctl_lines(const std::string &device, const std::vector<uint8_t> &adv)
{
    std::string out = "[CHG] Device " + device + " ManufacturerData Key: 0x02e1\n";
    out += "[CHG] Device " + device + " ManufacturerData Value:\n";
    // Starts at 2 because the company id already stands in the Key line.
    for (size_t i = 2; i < adv.size(); i += 16) {
        std::string hex, text;
        for (size_t j = i; j < adv.size() && j < i + 16; ++j) {
            char b[4];
            snprintf(b, sizeof b, "%02x ", adv[j]);
            hex += b;
            text += adv[j] >= 0x20 && adv[j] < 0x7F ? static_cast<char>(adv[j]) : '.';
        }
        // A full line is 16 times three characters, so 48. A last line of 5 bytes has 15 and is
        // padded, which keeps the text column aligned.
        hex.resize(48, ' ');
        out += "  " + hex + " " + text + "\n";
    }
    return out;
}

// Expects adv to begin with the two bytes of the company id, low byte first. The forms that give
// the company separately skip them with + 2 and - 2, so adv must not be shorter than that.
std::string format(out_form form, const std::vector<uint8_t> &adv, const std::string &device, int rssi)
{
    switch (form) {
    case out_form::mfr: return to_hex(adv.data(), adv.size()) + "\n";
    case out_form::mfr_no_company: return to_hex(adv.data() + 2, adv.size() - 2) + "\n";
    case out_form::company: return "0x02E1 0x" + to_hex(adv.data() + 2, adv.size() - 2) + "\n";
    case out_form::ad: {
        // Flags (LE general discoverable, no BR/EDR), then the structure.
        std::vector<uint8_t> ad = {0x02, 0x01, 0x06, static_cast<uint8_t>(adv.size() + 1), 0xFF};
        // The length byte set above counts the 0xFF type byte as well as adv: 26 bytes of adv give
        // 27, or 0x1B.
        ad.insert(ad.end(), adv.begin(), adv.end());
        return to_hex(ad.data(), ad.size()) + "\n";
    }
    case out_form::line: return device + " " + to_hex(adv.data(), adv.size()) + "\n";
    // 737 is 0x02E1 in decimal, as Python prints the integer key of the dictionary.
    case out_form::bleak: return "{737: " + python_bytes(adv.data() + 2, adv.size() - 2) + "}\n";
    case out_form::bluetoothctl: return bluetoothctl_lines(device, adv);
    case out_form::json: {
        nlohmann::ordered_json o;
        o["id"]               = device;
        o["rssi"]             = rssi;
        o["manufacturerdata"] = to_hex(adv.data(), adv.size());
        return o.dump() + "\n";
    }
    }
    return {};
}

// One JSON line into named values.
bool json_values(const std::string &line, std::vector<encode::named_value> &out, std::string &error)
{
    // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
    // object either, so the one test below catches both cases.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    out.clear();
    for (const auto &[name, v] : j.items()) {
        // A null is passed on as a value of its own and not dropped, so the encoder can tell a
        // field set to null from one left out.
        if (v.is_null())
            out.push_back({name, encode::value::none()});
        else if (v.is_number())
            out.push_back({name, encode::value::of(v.get<double>())});
        else if (v.is_string())
            out.push_back({name, encode::value::of(v.get<std::string>())});
        else if (v.is_boolean() && name == "plausible")
            continue; // decode's judgement of the reading, not a value of it
        else {
            // Reached by arrays, nested objects and booleans other than plausible. The whole line
            // is refused, not just the one field.
            error = name + ": neither a number, a text nor null";
            return false;
        }
    }
    return true;
}

// Turns readings into advertisements. run() settles the keys and the header choices from the
// options once, then hands each reading, from the arguments or from one input line, to one(). That
// finds the key, has the record built and encrypted, and writes it in the chosen form.
class encode_command : public command_kind {
public:
    const char *name() const override { return "encode"; }
    const char *help() const override
    {
        return "Make the advertisement a device would send for a reading (the inverse of decode)";
    }

    void add_options(CLI::App &cmd) override
    {
        cmd.footer(encode_footer);
        cmd.add_option("FIELD=VALUE", assignments_, "The reading's fields; none: JSON lines on standard input");
        // Limiting --key to one value matters here because readings are plain words: in "--key KEY
        // state=bulk" the option would otherwise take state=bulk as a second key.
        cmd.add_option("--key", keys_.arguments,
                       "Advertisement key, 32 hex digits; ADDRESS=KEY ties it to one device. Repeatable")
            ->type_name("[ADDRESS=]KEY")
            ->allow_extra_args(false);
        cmd.add_option("--keys", keys_.file, "File of 'ADDRESS KEY' lines")->type_name("FILE");
        cmd.add_option("--type", type_text_,
                       "Record type: a number or a name (solar, batmon, inverter, dcdc, ac, 'combi hx', ...)")
            ->type_name("TYPE")
            ->check([](const std::string &v) {
                // The parsed number is thrown away; the check only wants to know whether it can be
                // read, and run() parses the text again.
                uint8_t t = 0;
                return parse_record_type(v, t) ? std::string() : std::string("expected a record type");
            });
        cmd.add_option("--model", model_, "Model id, 0 to 0xFFFF (default: the reading's, else 0)")
            ->type_name("ID")
            ->check(number_up_to(0xFFFF));
        cmd.add_option("--readout-type", readout_, "Advertisement byte 5 (default: the reading's, else 0)")
            ->type_name("N")
            ->check(number_up_to(0xFF));
        cmd.add_option("--nonce", nonce_, "Nonce, 0 to 0xFFFF (default: the reading's, else a random one)")
            ->type_name("N")
            ->check(number_up_to(0xFFFF));
        cmd.add_flag("--raw-codes", options_.raw_codes, "Allow states and errors without a name");
        cmd.add_option("--fill", fill_text_,
                       "Plaintext payload the fields are written over, in hex (up to 21 bytes; its length "
                       "sets the payload's when longer than the layout)")
            ->type_name("HEX");
        // IsMember looks at the map's keys, so form_text_ stays a name until run() turns it into
        // an out_form.
        cmd.add_option("--form", form_text_,
                       "Output form: mfr, mfr-no-company, company, ad, line, bleak, "
                       "bluetoothctl, json (default: mfr)")
            ->type_name("FORM")
            ->check(CLI::IsMember(forms));
        cmd.add_option("--address", address_text_,
                       "Device address for the line, bluetoothctl and json forms and for --keys "
                       "(default: the reading's, else 00:00:00:00:00:00)")
            ->type_name("ADDRESS")
            ->check([](const std::string &v) {
                address a{};
                return parse_address(v, a) ? std::string() : std::string("expected an address AA:BB:CC:DD:EE:FF");
            });
        cmd.add_option("--rssi", rssi_, "RSSI of the json form (default: -60)")->type_name("DBM");
    }

    // Returns 2 for trouble with the options, the keys or the streams and 1 when a reading was
    // refused. The option checks come before the output is opened.
    int run(const redactor &redact) override
    {
        std::string error, warning;
        bool        keys_from_stdin = false;
        const bool  loaded          = load_keys(keys_, keys_store_, keys_from_stdin, warning, error);
        if (!warning.empty())
            warn(redact(warning));
        if (!loaded) {
            say(redact(error));
            return 2;
        }
        if (keys_store_.empty()) {
            say("encode needs a key: --key KEY, --keys FILE or OSTRELBLE_KEY");
            return 2;
        }
        // Standard input can be read only once, and without arguments the readings would have to
        // come from it.
        if (keys_from_stdin && assignments_.empty()) {
            say("--keys: the keys came from standard input, so the readings cannot come from it too");
            return 2;
        }
        // Two refusals share this branch. If error is empty the hex itself was read and the length
        // was the reason, hence the two messages.
        if (!fill_text_.empty() &&
            (!parse_hex_bytes(fill_text_, 0, fill_, error) || fill_.size() > encode::payload_max)) {
            say("--fill: " + (error.empty() ? "at most 21 bytes" : error));
            return 2;
        }
        form_ = forms.at(form_text_);
        if (!type_text_.empty()) {
            uint8_t t = 0;
            // The result can be ignored, as the check on --type has already accepted this text.
            parse_record_type(type_text_, t);
            choice_.record_type = t;
        }
        // The casts here and below lose nothing, because number_up_to has held each value to the
        // range of its type.
        if (model_)
            choice_.model_id = static_cast<uint16_t>(*model_);
        if (readout_)
            choice_.readout_type = static_cast<uint8_t>(*readout_);
        if (nonce_)
            choice_.nonce = static_cast<uint16_t>(*nonce_);

        output_stream out(1, "output");
        int           status = 0;
        try {
            if (!assignments_.empty()) {
                std::vector<encode::named_value> values;
                for (const std::string &a : assignments_) {
                    encode::named_value nv;
                    // A malformed argument is a usage error and ends with 2 before anything is
                    // written; a well-formed reading that the encoder refuses gives 1 below.
                    if (!encode::parse_assignment(a, nv, error)) {
                        say(error);
                        return 2;
                    }
                    values.push_back(std::move(nv));
                }
                if (!one(values, out, error)) {
                    say(error);
                    status = 1;
                }
            } else {
                std::string line;
                size_t      number = 0;
                while (std::getline(std::cin, line)) {
                    // Counted before blank lines are skipped, so the number in a message is the
                    // line's place in the input.
                    ++number;
                    if (trim(line).empty())
                        continue;
                    std::vector<encode::named_value> values;
                    // A refused line is reported and the loop goes on, so the good lines around it
                    // are still encoded. The status stays 1 from then on.
                    if (!json_values(line, values, error) || !one(values, out, error)) {
                        say_about("line " + std::to_string(number), error);
                        status = 1;
                    }
                }
                // getline ends the loop both at the end of the input and on a read error; bad()
                // tells the second from the first.
                if (std::cin.bad()) {
                    say("standard input: read error");
                    return 2;
                }
            }
            out.flush();
        } catch (const std::exception &e) {
            say(e.what());
            return 2;
        }
        return status;
    }

private:
    // One reading: its key by its address, its bytes in the chosen form.
    bool one(const std::vector<encode::named_value> &values, output_stream &out, std::string &error)
    {
        std::string device = address_text_;
        // --address wins; otherwise the first address in the reading that is text is used. A null
        // address is not text and leaves device empty.
        for (const encode::named_value &nv : values)
            if (device.empty() && nv.name == "address" && nv.v.is == encode::value::kind::text)
                device = nv.v.text;
        address    a{};
        const bool has_address = !device.empty() && parse_address(device, a);
        // An address that was given but cannot be read is refused, while a missing one is allowed
        // and shown as zeros.
        if (!device.empty() && !has_address) {
            error = "address: '" + device + "' is not an address";
            return false;
        }
        if (device.empty())
            device = "00:00:00:00:00:00";
        // Without an address the lookup gets a null pointer, not the address of zeros, so the
        // placeholder text does not count as a device.
        const key *k = keys_store_.find(has_address ? &a : nullptr);
        if (k == nullptr) {
            error = "no key for " + device;
            return false;
        }
        // A copy for this reading: a random nonce stored in it must not carry over to the next
        // one.
        encode::header_choice choice    = choice_;
        bool                  has_nonce = choice.nonce.has_value();
        for (const encode::named_value &nv : values)
            has_nonce = has_nonce || nv.name == "nonce";
        // Drawn only if neither --nonce nor the reading names one. The cast keeps the low 16 bits,
        // the width of the nonce.
        if (!has_nonce)
            choice.nonce = static_cast<uint16_t>(std::random_device{}());
        ostrelble_record_t   rec;
        encode::header       h;
        std::vector<uint8_t> adv;
        // The first call fills rec and h for the second, so their order matters. Either may refuse
        // and set error, and as writing comes after both, a refused reading leaves no partial
        // output.
        if (!encode::reading_to_record(values, choice, options_, rec, h, error) ||
            !encode::encode_record(rec, h, k->data(), fill_, adv, error))
            return false;
        // The address is formatted anew from its parsed bytes, so the output does not depend on
        // how the user spelled it.
        out.write(format(form_, adv, format_address_text(has_address ? &a : nullptr), rssi_));
        return true;
    }

    static std::string format_address_text(const address *a)
    {
        return a != nullptr ? format_address(*a) : "00:00:00:00:00:00";
    }

    std::vector<std::string>     assignments_;
    key_sources                  keys_;
    // Filled once by run() and then read by one() for each reading.
    key_store                    keys_store_;
    std::string                  type_text_;
    std::optional<unsigned long> model_, readout_, nonce_;
    encode::reading_options      options_;
    // Holds what the options fixed; a member left empty leaves the choice to the reading.
    encode::header_choice        choice_;
    std::string                  fill_text_;
    std::vector<uint8_t>         fill_;
    // Has to be a key of forms, since run() looks it up with at() even when --form was not given.
    std::string                  form_text_ = "mfr";
    out_form                     form_      = out_form::mfr;
    std::string                  address_text_;
    int                          rssi_ = -60;
};

} // namespace

// Hands a new command over to the registry, which owns it from then on.
void register_encode_command(registry &r)
{
    r.add(std::make_unique<encode_command>());
}

} // namespace cli
