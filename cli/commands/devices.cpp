// SPDX-License-Identifier: MIT
// `ostrelble devices`: every product advertiser heard, from a live scan or
// capture files, with no key needed: who it is, how well it is heard, whether
// a key given matches its key-check byte and, where one does, one reading.
// --keys-template writes the key file for the user to fill in.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/decoding.h"
#include "core/messages.h"
#include "core/output_stream.h"
#include "core/pipeline.h"
#include "core/reading.h"
#include "core/registry.h"
#include "keys/key_file.h"
#include "keys/key_sources.h"
#include "keys/redact.h"
#include "record_fields.h"
#include "sinks/reading_json.h"
#include "sinks/reading_text.h"
#include "sources/scan_options.h"
#include "sources/sources.h"

namespace cli {

namespace {

// Printed below the option list through cmd.footer. The exit status paragraph describes the
// returns of devices_command::run and the text repeats key_placeholder, so a change to either has
// to be made here too.
const char devices_footer[] = R"(
Lists every device heard sending ostrel product advertisements (company
0x02E1), from a live scan through BlueZ, as 'scan' does, or from capture files,
as 'decode --file' reads them. No key is needed. Per device: address and
address type, the record type, the model id, RSSI (last and best), how many
advertisements, and whether a key given matches its key-check byte; where one
does, one decoded reading. Nearest first (best RSSI).

The key-check byte is the first byte of the device's key, sent in the clear:
'key check byte matches' means the first byte agrees (one wrong key in 256
does too), 'key mismatch' that the key given for the device is not its key.
A reading that cannot be right (a state without a name) says so: the key
may be wrong.

--keys-template writes a key file with a placeholder, <key>, where each
device's 32-digit advertisement key goes; the maker's configuration app shows
that key for each device. Replace the placeholders, keep the file private
(chmod 600) and give it to 'decode', 'scan' or 'devices' with --keys.

Examples:
  ostrelble devices
  ostrelble devices --duration 30 --keys-template > ~/.config/ostrelble/keys
  ostrelble devices --keys ~/.config/ostrelble/keys --json
  ostrelble devices --file btsnoop_hci.log

Exit status: 0 when the scan or every file was read (even with nobody heard),
1 when a line of text held no advertisement, 2 on usage errors and when the scan
cannot start or a capture cannot be read.)";

// A device list of this many entries is far beyond any installation; a flood
// of random addresses stops growing it here.
constexpr size_t max_devices        = 4096;
// The help text of --duration repeats this number in words, so the two change together.
constexpr double default_duration_s = 10;
constexpr char   key_placeholder[]  = "<key>";

// Worked out afresh for each advertisement of a listed device, so it tells how the latest one
// compared with the key.
enum class key_state { none, mismatch, matches };

// What the table keeps for one device. The header and signal fields follow the advertisements as
// they come, while record and last_decoded change only when a reading was decoded. The name is a
// pointer this struct does not own, so what it points to has to outlive the table.
struct heard {
    std::optional<address> device;
    const std::string     *name        = nullptr; // the key file's, if it names the device
    address_type           type        = address_type::unknown;
    uint8_t                record_type = 0;
    uint16_t               model_id    = 0;
    // Set in the same branch as best_rssi, so either both have a value or neither has. text_line
    // relies on that: it tests rssi and then dereferences best_rssi.
    std::optional<int>     rssi;
    std::optional<int>     best_rssi;
    uint64_t               count = 0;
    key_state              key   = key_state::none;
    std::string            failure; // why a matching key gave no reading
    std::string            doubt;   // why the reading cannot be right; empty when it can
    // Turns true with the first decoded reading and is not reset, so it tells whether last_decoded
    // and record hold anything yet. A later advertisement that gives no reading leaves the earlier
    // one in place.
    bool                   decoded = false;
    advertisement          last_decoded;
    ostrelble_record_t     record{};
};

// The one place where the raw type byte is cast to the library's enum; the live notice, both
// output forms and the template names go through it.
const char *type_name(uint8_t record_type)
{
    return ostrelble_device_type_str(static_cast<ostrelble_device_type>(record_type));
}

// Gathers what a source hears into one entry per device. The source calls advertisement(),
// skipped(), bad_input() and broken() while it runs; afterwards run() in devices_command reads
// sorted() and the counters. Nothing but the short live notices and input errors is printed from
// here.
class device_table : public advertisement_handler {
public:
    device_table(const key_store &keys, bool live) : keys_(keys), live_(live) {}

    void advertisement(const cli::advertisement &ad) override
    {
        // This test has to come first: the code below, and say_heard, read bytes up to index 6
        // without a length check of their own.
        if (!ostrelble_is_product_adv(ad.data.data(), ad.data.size())) {
            // decode's words for the same
            const bool foreign = ad.data.size() >= 2 && (ad.data[0] | ad.data[1] << 8) != OSTRELBLE_COMPANY_ID;
            // The company id is little endian, so e1 02 gives 0xE1 | 0x02 << 8 = 0x02E1. Data of
            // fewer than two bytes holds no company id and is counted as not product data.
            skip(foreign ? "other companies" : "not product data");
            return;
        }
        // The flag keeps advertisements without an address apart from a real address of zeros.
        // Those without one cannot be told from each other, so they share a single entry.
        const std::pair<bool, address> id{ad.device.has_value(), ad.device.value_or(address{})};
        auto                           it = devices_.find(id);
        if (it == devices_.end()) {
            // The lookup comes before the limit, so devices already listed go on being counted
            // when the table is full. A newcomer then adds one to unlisted_ per advertisement,
            // which makes that number a count of packets, not of devices.
            if (devices_.size() >= max_devices) {
                ++unlisted_;
                return;
            }
            it                = devices_.emplace(id, heard{}).first;
            it->second.device = ad.device;
            // Looked up once, when the entry is made; a device without an address is asked for
            // with a null pointer.
            it->second.name   = keys_.name(ad.device ? &*ad.device : nullptr);
            if (live_) // a scan says nothing for seconds otherwise
                say_heard(ad);
        }
        heard &d = it->second;
        ++d.count;
        // An advertisement that does not know its address type must not wipe out a type learned
        // from an earlier one.
        if (ad.device_type != address_type::unknown)
            d.type = ad.device_type;
        d.record_type = ad.data[6];
        // Little endian as well: the bytes 60 a0 at index 3 and 4 give the model id 0xA060.
        d.model_id    = static_cast<uint16_t>(ad.data[3] | (ad.data[4] << 8));
        // RSSI is in negative dBm, so the greater number is the stronger signal: after -75, -60
        // and -70 the last is -70 and the best is -60. An advertisement without RSSI changes
        // neither.
        if (ad.rssi_dbm) {
            d.rssi = ad.rssi_dbm;
            if (!d.best_rssi || *ad.rssi_dbm > *d.best_rssi)
                d.best_rssi = ad.rssi_dbm;
        }
        const key *k = keys_.find(ad.device ? &*ad.device : nullptr);
        if (k == nullptr) {
            d.key = key_state::none;
            return;
        }
        // Compares only the key-check byte, so passing it does not prove the key. That is why the
        // decoded values are put to fields::implausible further down.
        if (!ostrelble_key_matches(ad.data.data(), ad.data.size(), k->data())) {
            d.key = key_state::mismatch;
            return;
        }
        d.key                    = key_state::matches;
        const decode_outcome got = decode_with_payload(ad.data, k->data(), false);
        if (got.rc != OSTRELBLE_OK) {
            // Returns before record is touched, so a reading decoded earlier stays. The next
            // success clears the failure again.
            d.failure = ostrelble_strerror(got.rc);
            return;
        }
        d.failure.clear();
        char why[48];
        // The buffer is read only when implausible returns true, so it needs no initial value.
        // Assigning the empty text otherwise removes a doubt left by an earlier reading.
        d.doubt        = fields::implausible(got.record, why, sizeof why) ? why : "";
        d.decoded      = true;
        // The whole advertisement is copied because json_line needs it next to its record after
        // the source has finished.
        d.last_decoded = ad;
        d.record       = got.record;
    }
    void skipped(const origin &, std::string_view reason, const address *) override { skip(reason); }
    // Counted apart from broken(): a bad input leads to exit status 1, a broken one to 2. Both are
    // reported at once, with the place they came from.
    void bad_input(const origin &where, const std::string &message) override
    {
        ++failures_;
        report(where, message);
    }
    void broken(const origin &where, const std::string &message) override
    {
        ++broken_;
        report(where, message);
    }
    int idle() override { return 1000; } // nothing runs on time here

    // Nearest first: best RSSI, then address; devices without RSSI last.
    std::vector<const heard *> sorted() const
    {
        // The pointers lead into the map's own entries, which stay put as others are added; they
        // are good for as long as the table lives.
        std::vector<const heard *> list;
        for (const auto &entry : devices_)
            list.push_back(&entry.second);
        // A device with RSSI goes before one without, then -60 goes before -75. Equal entries keep
        // the map's order, which is by address, and that holds only because the sort is stable.
        std::stable_sort(list.begin(), list.end(), [](const heard *a, const heard *b) {
            if (a->best_rssi.has_value() != b->best_rssi.has_value())
                return a->best_rssi.has_value();
            return a->best_rssi.value_or(0) > b->best_rssi.value_or(0);
        });
        return list;
    }

    // "29317 skipped: 382 other advertisers, 28935 other packets", as decode says it.
    std::string skipped_summary() const { return skipped_text(skipped_total_, skipped_); }
    uint64_t    unlisted() const { return unlisted_; }
    uint64_t    failures() const { return failures_; }
    uint64_t    broken_inputs() const { return broken_; }

private:
    // Tallies by reason with a plain search, in order of first appearance. The reason is kept as a
    // view, not copied, so callers have to pass text that lives as long as the table, such as a
    // string literal.
    void skip(std::string_view reason)
    {
        ++skipped_total_;
        for (auto &entry : skipped_)
            if (entry.first == reason) {
                ++entry.second;
                return;
            }
        skipped_.emplace_back(reason, 1);
    }

    static void say_heard(const cli::advertisement &ad)
    {
        std::string text = "heard " + (ad.device ? format_address(*ad.device) : std::string("a device"));
        text += std::string(", ") + type_name(ad.data[6]);
        if (ad.rssi_dbm)
            text += ", " + std::to_string(*ad.rssi_dbm) + " dBm";
        say(text);
    }
    static void report(const origin &where, const std::string &message) { say_about(where.describe(), message); }

    // Held by reference: run() declares the key store before the table, so the store is destroyed
    // after it.
    const key_store                                   &keys_;
    bool                                               live_;
    std::map<std::pair<bool, address>, heard>          devices_;
    uint64_t                                           skipped_total_ = 0;
    std::vector<std::pair<std::string_view, uint64_t>> skipped_; // a handful of static reasons
    uint64_t                                           unlisted_ = 0;
    uint64_t                                           failures_ = 0;
    uint64_t                                           broken_   = 0;
};

const char *key_state_text(key_state k)
{
    // There is no default label, so a compiler can warn about an enumerator without a case. The
    // return after the switch serves a value outside the enum.
    switch (k) {
    case key_state::none: return "no key";
    case key_state::mismatch: return "key mismatch";
    case key_state::matches: return "key check byte matches";
    }
    return "no key";
}

// These words are values in the JSON output that scripts may compare, so they are kept separate
// from the longer wording for people.
const char *key_state_json(key_state k)
{
    switch (k) {
    case key_state::none: return "none";
    case key_state::mismatch: return "mismatch";
    case key_state::matches: return "matches";
    }
    return "none";
}

std::string model_text(uint16_t model)
{
    // Six characters and the terminating zero fit, since a 16-bit number has at most four hex
    // digits: 0x02E1, 0xA060.
    char text[8];
    snprintf(text, sizeof text, "0x%04X", model);
    return text;
}

std::string text_line(const heard &d)
{
    std::string line = d.device ? format_address(*d.device) : std::string("(no address)");
    if (d.name != nullptr && !d.name->empty())
        line += "  " + *d.name;
    if (const char *t = address_type_name(d.type))
        line += std::string("  ") + t;
    line += std::string("  ") + type_name(d.record_type) + "  model " + model_text(d.model_id);
    if (d.rssi)
        line += "  rssi " + std::to_string(*d.rssi) + " dBm  best " + std::to_string(*d.best_rssi) + " dBm";
    line += "  " + std::to_string(d.count) + (d.count == 1 ? " advertisement" : " advertisements");
    line += std::string("  ") + key_state_text(d.key);
    if (d.decoded)
        append_reading_values(line, d.record);
    // A doubt belongs to the values just appended, so it is named first; a failure is shown only
    // when there is no such doubt.
    if (d.decoded && !d.doubt.empty())
        line += "  cannot be right (" + d.doubt + "): the key may be wrong";
    else if (!d.failure.empty())
        line += "  no reading: " + d.failure;
    return line + "\n";
}

std::string json_line(const heard &d, reading_json &json)
{
    nlohmann::ordered_json o;
    // The value is wrapped in a JSON object because both arms of the conditional need a common
    // type; the other arm, nullptr, becomes a JSON null. The same pattern keeps each key present
    // for the fields below, known or not.
    o["address"]          = d.device ? nlohmann::ordered_json(format_address(*d.device)) : nullptr;
    o["name"]             = d.name != nullptr ? nlohmann::ordered_json(*d.name) : nullptr;
    const char *t         = address_type_name(d.type);
    o["address_type"]     = t != nullptr ? nlohmann::ordered_json(t) : nullptr;
    o["record_type"]      = d.record_type;
    o["record_type_name"] = type_name(d.record_type);
    o["model_id"]         = d.model_id;
    o["rssi_dbm"]         = d.rssi ? nlohmann::ordered_json(*d.rssi) : nullptr;
    o["best_rssi_dbm"]    = d.best_rssi ? nlohmann::ordered_json(*d.best_rssi) : nullptr;
    o["advertisements"]   = d.count;
    o["key"]              = key_state_json(d.key);
    if (d.decoded) {
        // The last member says whether the reading is plausible, which is so when no doubt was
        // noted. The formatted text is parsed again so that it nests as an object rather than as a
        // quoted string, with its keys in the order written.
        const reading r{d.last_decoded, d.record, nullptr, d.name, d.doubt.empty()};
        o["reading"] = nlohmann::ordered_json::parse(json.format(r));
    } else {
        o["reading"] = nullptr;
    }
    // Unlike the other keys, this one is left out when there is nothing to say.
    if (!d.failure.empty())
        o["reading_error"] = d.failure;
    return o.dump() + "\n";
}

// "Solar charger 00:01": the type, as Home Assistant's default name
// capitalises it, and the address's last `bytes` bytes.
std::string placeholder_name(const heard &d, size_t bytes)
{
    std::string name = type_name(d.record_type);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    // Needs a device with an address; run() drops the others before a template is written. Each
    // byte takes three characters less one colon: for two bytes that is 17 - 5 = 12, leaving
    // "EE:FF", and for six it is 17 - 17 = 0, the whole address.
    const std::string a = format_address(*d.device); // "AA:BB:CC:DD:EE:FF"
    return name + " " + a.substr(a.size() - (3 * bytes - 1));
}

// A name per device to list, none the same as another's or as one the key
// file has: two bytes of the address where they tell the devices apart,
// more where they do not.
std::vector<std::string> placeholder_names(const std::vector<const heard *> &list,
                                           const std::vector<std::string>   &taken)
{
    std::vector<std::string> names;
    for (const heard *d : list) {
        std::string name;
        // Each device is compared with the others at the same length, so both sides of a clash
        // grow: addresses ending in 11:00:01 and 22:00:01, of one type, share 00:01 and so get
        // three bytes each.
        for (size_t bytes = 2; bytes <= 6; ++bytes) {
            name       = placeholder_name(*d, bytes);
            bool clash = std::find(taken.begin(), taken.end(), name) != taken.end();
            for (const heard *other : list)
                clash = clash || (other != d && placeholder_name(*other, bytes) == name);
            if (!clash)
                break;
        }
        names.push_back(name);
    }
    return names;
}

// A key file: once the placeholders are replaced, `--keys` reads it as is.
std::string template_line(const heard &d, const std::string &name)
{
    // Gives for example "AA:BB:CC:11:00:01 <key> Solar charger 00:01  # model 0xA060, best -60
    // dBm". What follows the # is a comment to help the user tell the devices apart.
    std::string line = format_address(*d.device) + " " + key_placeholder + " " + name;
    line += "  # model " + model_text(d.model_id);
    if (d.best_rssi)
        line += ", best " + std::to_string(*d.best_rssi) + " dBm";
    return line + "\n";
}

const char template_header[] = "# ostrelble key file: one device per line, 'ADDRESS KEY NAME'. Replace each <key>\n"
                               "# with the device's 32-digit advertisement key (the maker's configuration app\n"
                               "# shows it per device); the name is yours to change. Keep it private: chmod 600.\n";

// Runs in three stages: load the keys, let one source feed a device_table to its end, then print
// the table. The list is held back until the source is done because its order and counts depend on
// the whole run.
class devices_command : public command_kind {
public:
    const char *name() const override { return "devices"; }
    const char *help() const override
    {
        return "List the ostrel devices heard, with no key needed: addresses, types, signal, key check";
    }
    void add_options(CLI::App &cmd) override
    {
        cmd.footer(devices_footer);
        cmd.add_option("--duration", duration_s_, "Scan this many seconds (default: 10)")
            ->type_name("SECONDS")
            ->check(duration_error);
        cmd.add_option("--adapter", adapter_,
                       "Bluetooth adapter to scan with, or all (every one, also those that appear); default: "
                       "the first one")
            ->type_name("NAME")
            ->check([](const std::string &v) {
                // CLI11 takes an empty string from a check as acceptance and other text as the
                // error to show.
                return valid_adapter_name(v) ? std::string()
                                             : std::string("expected an adapter name such as hci0, or all");
            });
        // A vector option in CLI11 goes on taking the words after it; allow_extra_args(false)
        // limits each --file to one value, so further files need the option again.
        cmd.add_option("--file", files_,
                       "Read capture files instead of scanning: btsnoop, pcap or pcapng (else text lines); "
                       "- is standard input. Repeatable")
            ->type_name("PATH")
            ->allow_extra_args(false);
        cmd.add_option("--key", keys_.arguments,
                       "Advertisement key, 32 hex digits; ADDRESS=KEY ties it to one device. Repeatable")
            ->type_name("[ADDRESS=]KEY")
            ->allow_extra_args(false);
        cmd.add_option("--keys", keys_.file, "File of 'ADDRESS KEY' lines")->type_name("FILE");
        CLI::Option *json = cmd.add_flag("--json", json_, "JSON Lines: one object per device");
        // The two outputs cannot be combined, so CLI11 refuses the pair before run() is called.
        cmd.add_flag("--keys-template", template_,
                     "Print a key file to fill in: a line per device, a placeholder where its key goes")
            ->excludes(json);
    }

    int run(const redactor &redact) override
    {
        key_store   keys;
        std::string error;
        std::string warning;
        bool        keys_from_stdin = false;
        // --keys-template --keys FILE: FILE's own lines are the template's
        // start, so its text is read here, once (it may be a pipe).
        key_file_read file;
        // Holds the keys of the file alone, while keys also gets those from the other sources. A
        // device whose key came from --key is therefore still given a template line.
        key_store     in_file;
        const bool    merge  = template_ && !keys_.file.empty();
        bool          loaded = true;
        if (merge) {
            // Asked before the file is read, as the merged template would show its keys on the
            // screen.
            if (isatty(1)) {
                say("--keys-template with --keys prints the file's keys: send it to a new file "
                    "(> keys.new), not to a terminal");
                return 2;
            }
            const std::string name = keys_.file == "-" ? "standard input" : keys_.file;
            // The text is read once and loaded twice, into both stores. The chain stops at the
            // first step that fails, so error tells of that step.
            loaded = read_key_file(keys_.file, file, error) && keys.load_text(file.text.text, name, error) &&
                     in_file.load_text(file.text.text, name, error);
            warning         = file.warning;
            keys_from_stdin = file.from_stdin;
        }
        if (loaded) {
            // A copy with the file name cleared, so that load_keys does not read the file a second
            // time; from a pipe there would be nothing left.
            key_sources rest = keys_;
            if (merge)
                rest.file.clear();
            loaded = load_keys(rest, keys, keys_from_stdin, warning, error);
        }
        // Comes before the test of loaded, so a warning is shown even when loading failed.
        if (!warning.empty())
            warn(redact(warning));
        if (!loaded) {
            say(redact(error));
            return 2;
        }
        // Can be tested only now, since loading is what finds out whether the keys came from
        // standard input.
        if (keys_from_stdin && std::find(files_.begin(), files_.end(), "-") != files_.end()) {
            say("--keys: the keys came from standard input, so --file - cannot read it too");
            return 2;
        }
        // Goes before the source runs, because decoding happens inside from->run through the
        // table's callbacks.
        install_fastest_cipher();

        device_table table(keys, files_.empty());
        int          status = 0;
        try {
            // No files means a live scan. An error thrown on the way is reported and its status
            // kept, but the code goes on to print what the table had gathered up to then.
            std::unique_ptr<source> from = files_.empty() ? make_scan_source(adapter_, duration_s_)
                                                          : make_capture_source(files_);
            from->run(table);
        } catch (const source_error &e) {
            say(redact(e.what()));
            status = e.status;
        }

        output_stream out(1, "output");
        size_t        with_key = 0;
        size_t        listed   = 0;
        try {
            reading_json                     json;
            const std::vector<const heard *> list = table.sorted();
            std::vector<const heard *>       to_list;
            for (const heard *d : list) {
                // Counted before the two filters below, so it covers devices that the template
                // leaves out.
                with_key += d->key == key_state::matches ? 1 : 0;
                if (template_ && !d->device)
                    continue; // a key file names devices by address
                // The dereference is sound because merge implies template_, and the test above has
                // already dropped devices without an address.
                if (merge && in_file.find(&*d->device) != nullptr)
                    continue; // the file has its line, key and name
                to_list.push_back(d);
            }
            if (template_) {
                // Merged: the file's lines as they are, then the devices it lacks.
                const std::string &text = file.text.text;
                if (!merge)
                    out.write(template_header);
                else if (!text.empty())
                    out.write(text);
                // Without this, a file whose last line has no line end would run together with the
                // first new device.
                if (merge && !text.empty() && text.back() != '\n')
                    out.write("\n");
                std::vector<std::string> taken;
                for (const auto &entry : in_file.names())
                    taken.push_back(entry.second);
                const std::vector<std::string> names = placeholder_names(to_list, taken);
                for (size_t i = 0; i < to_list.size(); ++i)
                    out.write(template_line(*to_list[i], names[i]));
            } else {
                for (const heard *d : to_list)
                    out.write(json_ ? json_line(*d, json) : text_line(*d));
            }
            listed = to_list.size();
            // Inside the try, so that a write that fails only now is reported too and does not
            // pass for success.
            out.flush();
        } catch (const output_error &e) {
            say(e.what());
            return 1;
        }
        // A file that could not be read has been named: the hint about
        // devices not broadcasting would send the user the wrong way.
        if (listed != 0 || (status == 0 && table.broken_inputs() == 0))
            say_summary(table, listed, with_key);
        // The more serious result wins: a source error first, then an unreadable input, then bad
        // lines. One broken capture and three bad lines give 2, not 1.
        if (status != 0)
            return status;
        if (table.broken_inputs() != 0)
            return 2;
        return table.failures() != 0 ? 1 : 0;
    }

private:
    void say_summary(const device_table &table, size_t listed, size_t with_key) const
    {
        const std::string skipped = table.skipped_summary();
        std::string       text;
        if (listed == 0 && table.unlisted() == 0) {
            text = "no ostrel product advertisement heard" + (skipped.empty() ? std::string() : " (" + skipped + ")") +
                   "; a device sends them only when set to broadcast its readings, and only in range";
        } else {
            text = std::to_string(listed) + (listed == 1 ? " device" : " devices");
            // The count of matching keys is mentioned only if the user gave a key in one of the
            // three ways, as zero would otherwise read like a fault.
            if (!keys_.file.empty() || !keys_.arguments.empty() || getenv("OSTRELBLE_KEY") != nullptr)
                text += ", " + std::to_string(with_key) + " with a matching key";
            if (!skipped.empty())
                text += ", " + skipped;
        }
        say(text);
        if (table.unlisted() != 0)
            say("over " + std::to_string(max_devices) + " devices: " + std::to_string(table.unlisted()) +
                " advertisements of further devices not listed");
    }

    std::string              adapter_;
    double                   duration_s_ = default_duration_s;
    std::vector<std::string> files_;
    // Holds what the command line said about keys, not the keys loaded from it; run() builds its
    // stores from this.
    key_sources              keys_;
    bool                     json_     = false;
    bool                     template_ = false;
};

} // namespace

// The registry takes over ownership of the command.
void register_devices_command(registry &r)
{
    r.add(std::make_unique<devices_command>());
}

} // namespace cli
