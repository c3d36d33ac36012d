// SPDX-License-Identifier: MIT
// A reading as one JSON object: what --json prints and what an MQTT state
// message carries, so the two cannot disagree. Where it came from (line or
// packet, file, time, address, name, address_type, rssi_dbm, where known),
// then the keys of record_fields, null for a reading the device marks as
// not available. Written straight into a reused buffer: this is the tool's
// hot path, one object per advertisement of a capture.
#ifndef OSTRELBLE_CLI_READING_JSON_H
#define OSTRELBLE_CLI_READING_JSON_H

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "reading.h"
#include "record_fields.h"

namespace cli {

class reading_json {
public:
    // The object without a line end; valid until the next call.
    std::string_view format(const reading &r);

private:
    void lit(std::string_view s) { buf_.append(s.data(), s.data() + s.size()); }
    void integer(int64_t v);
    void text(const char *s);
    void number(double v, int decimals);

    fmt::memory_buffer buf_;
    field_list         fields_;
    std::string        file_;      // the file of the last reading,
    std::string        file_json_; // and its JSON string
};

} // namespace cli

#endif
