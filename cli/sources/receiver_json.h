// SPDX-License-Identifier: MIT
// One advertisement as receivers report it in JSON: small boards and other
// gateways that publish what they hear, undecoded, for a decoder elsewhere.
//   {"id":"AA:BB:CC:DD:EE:FF","rssi":-71,"manufacturerdata":"e10210..."}
// `mac` is taken for `id`; `manufacturerdata` is hex from the company id on,
// or the bytes after it where only ours can be meant (they read as our
// header with our company in front, and not as ours without); `rssi` in dBm;
// `time` in seconds since 1970 or RFC 3339 UTC; `receiver` names the
// receiver. Everything else (`name`, `servicedata`, `txpower`, ...) is
// ignored. What `scan --mqtt-forward` publishes is the same shape.
#ifndef OSTRELBLE_CLI_RECEIVER_JSON_H
#define OSTRELBLE_CLI_RECEIVER_JSON_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/advertisement.h"
#include "core/source.h"

namespace cli {

struct receiver_report {
    std::optional<address> device;
    bytes                  data; // from the company id on
    std::optional<int>     rssi_dbm;
    std::optional<int64_t> time_us;
    std::string            receiver; // empty: the report names none
};

enum class report_kind {
    advertisement, // `out` filled
    other,         // JSON, but no receiver's report of manufacturer data: not ours, counted
    broken,        // not JSON we take (invalid, too large or deep, not UTF-8): counted, said once
};

// Largest report taken; receivers send a few hundred bytes.
constexpr size_t max_report_length = 16384;
// Deepest nesting taken; a report is one flat object.
constexpr int max_report_depth = 8;

// True for text meant as a JSON object: '{' then '"' (spaces around).
bool looks_like_json(std::string_view text);

// `reason` gets a static string for other and broken. `form` is --form:
// mfr and mfr-no-company force how manufacturerdata is read.
report_kind parse_receiver_json(std::string_view text, text_form form, receiver_report &out, const char *&reason);

// Hands a parsed report on as an advertisement of everyone's (others' are
// counted, not errors), or counts what it was not; a broken one is said the
// first time its reason is met in the run, then only counted.
void report_input(advertisement_handler &h, const origin &where, std::string_view text, text_form form,
                  const std::string &receiver = std::string());

// A report cut at max_report_length: counted as too large, said once.
void report_oversized(advertisement_handler &h, const origin &where);

// A report of one advertisement for receivers to publish (scan --mqtt-forward).
std::string format_receiver_json(const advertisement &ad, const std::string &receiver);

} // namespace cli

#endif
