// SPDX-License-Identifier: MIT
// A reading as one JSON object: what --json prints and what an MQTT state
// message carries, so the two cannot disagree. Where it came from (line or
// packet, file, time, address, address_type, name, rssi_dbm, where known),
// then the keys of record_fields, null for a reading the device marks as
// not available. This is the tool's hot path, one object per advertisement
// of a capture: the object is built at a cursor in a reused buffer that is
// made large enough once per reading.
#ifndef OSTRELBLE_CLI_READING_JSON_H
#define OSTRELBLE_CLI_READING_JSON_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/reading.h"
#include "record_fields.h"
#include "sinks/line_parts.h"

namespace cli {

class reading_json {
public:
    // The object without a line end; valid until the next call.
    std::string_view format(const reading &r);

private:
    // A static string (a field name, a name from the library's tables) as
    // JSON text, remembered by its address: a fixed-size copy then writes it.
    // Keys are short (under 28 characters), names longer.
    template <size_t N> struct text_piece {
        const char *of  = nullptr;
        size_t      len = 0;
        char        text[N];
    };
    using piece                    = text_piece<48>;
    using key                      = text_piece<32>;
    static constexpr size_t pieces = 64;

    struct field_writer;

    // By their parts, not the field: a field whose address is taken would
    // have to be built in memory on the hot path.
    char         *name(char *p, const char *s);
    static void   fill_name(piece &t, const char *s);
    static bool   fill_key(key &k, const char *name, size_t name_len);
    static piece &slot(piece *table, const char *s);

    // ,"name": per family and position: a record's fields come in the same
    // order every time, so the slot of a field is known without a lookup.
    key         keys_[16][fields::field_list::capacity];
    piece       names_[pieces];
    const char *unit_   = nullptr; // origin::unit of the last reading,
    bool        packet_ = false;   // and whether it is "packet"
    time_writer times_;

    std::vector<char> buf_;
    std::string       file_;      // the file of the last reading,
    std::string       file_json_; // and its key and JSON string
};

} // namespace cli

#endif
