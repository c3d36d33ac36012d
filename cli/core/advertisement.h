// SPDX-License-Identifier: MIT
// One received advertisement as a source hands it on: the manufacturer data
// and whatever the source knows about where and when it came from.
#ifndef OSTRELBLE_CLI_ADVERTISEMENT_H
#define OSTRELBLE_CLI_ADVERTISEMENT_H

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio_report.h"

namespace cli {

using bytes        = std::vector<uint8_t>;
using address      = capture::address; // display order, AA:BB:CC:DD:EE:FF
using address_type = capture::address_type;

// True for exactly AA:BB:CC:DD:EE:FF (any case).
bool parse_address(std::string_view text, address &out);

// AA:BB:CC:DD:EE:FF in upper case.
std::string format_address(const address &a);

// "public", "random", or null when unknown: output's address_type.
const char *address_type_name(address_type t);

// Where an input came from, for messages and output: "argument 3",
// "line 12", "capture.pcap packet 17".
struct origin {
    const char *unit = "line"; // "argument", "line", "packet", "scan"
    std::string file;          // empty: not from a file
    uint64_t    number = 0;    // 0: the source does not number its inputs

    std::string describe() const;
};

struct advertisement {
    bytes                  data; // from the company identifier on; may be empty
    std::optional<address> device;
    address_type           device_type = address_type::unknown;
    std::optional<int>     rssi_dbm;                 // a measurement only (capture::rssi_measured)
    bool                   rssi_unavailable = false; // the receiver said it has none: null in JSON
    std::optional<int64_t> time_us;                  // receive time, microseconds since 1970 UTC
    std::string            adapter;                  // the scan's controller that heard it ("hci0"); empty elsewhere
    // The scan listens on more than one controller (several --adapter, or
    // all): where RSSI is published per gateway it is per adapter too.
    bool        several_adapters = false;
    origin      where;
    std::string receiver; // who heard it, when it came through one (a topic level, a field)
    // True when the user named this input (an argument, a line of text): then
    // anything not ours is an error. Captures and scans see everyone's
    // advertisements, so there it is counted and skipped.
    bool expected = true;
};

} // namespace cli

#endif
