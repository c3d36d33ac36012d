// SPDX-License-Identifier: MIT
// One advertisement as a capture holds it, before its manufacturer data is
// looked for: the raw advertising data and what the radio said about it.
// The HCI event and link-layer parsers produce these.
#ifndef OSTRELBLE_CAPTURE_RADIO_REPORT_H
#define OSTRELBLE_CAPTURE_RADIO_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>

namespace capture {

// A device address in display order (most significant byte first).
using address = std::array<uint8_t, 6>;

enum class address_type { unknown, public_address, random_address };

// A measured RSSI lies in -127..+20 dBm, the range HCI's advertising
// reports allow; their 127 means "not available", and any other value
// outside the range is no measurement either.
constexpr int rssi_min_dbm = -127;
constexpr int rssi_max_dbm = 20;
inline bool   rssi_measured(int dbm)
{
    return dbm >= rssi_min_dbm && dbm <= rssi_max_dbm;
}

struct radio_report {
    const uint8_t         *ad     = nullptr; // advertising or scan-response data
    size_t                 ad_len = 0;
    std::optional<address> device; // display order; none for an anonymous advertiser
    address_type           device_type = address_type::unknown;
    std::optional<int>     rssi_dbm;                 // a measurement only
    bool                   rssi_unavailable = false; // the receiver gave a value that is none
};

// What a receiver said: a measurement, or "not available".
inline void set_rssi(radio_report &r, int dbm)
{
    if (rssi_measured(dbm))
        r.rssi_dbm = dbm;
    else
        r.rssi_unavailable = true;
}

// Where the HCI event and link-layer parsers hand each advertisement's
// data, still whole: only packet_extractor takes these, and it looks for
// the manufacturer data in them.
class radio_report_handler {
public:
    virtual ~radio_report_handler()            = default;
    virtual void report(const radio_report &r) = 0;
    // A packet, or a part of one, that holds no advertisement for us:
    // counted and skipped with this reason (a static string).
    virtual void other(const char *reason) = 0;
};

// Reasons shared by the parsers.
constexpr const char reason_other_packets[]  = "other packets";
constexpr const char reason_malformed[]      = "malformed packets";
constexpr const char reason_incomplete_ext[] = "incomplete extended advertisements";

// HCI and the link layer send addresses least significant byte first.
inline address address_from_wire(const uint8_t *p)
{
    return address{p[5], p[4], p[3], p[2], p[1], p[0]};
}

} // namespace capture

#endif
