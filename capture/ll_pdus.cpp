// SPDX-License-Identifier: MIT
#include "ll_pdus.h"

namespace capture {

namespace {

constexpr uint8_t advertising_access_address[4] = {0xD6, 0xBE, 0x89, 0x8E}; // 0x8E89BED6
constexpr char    reason_bad_crc[]              = "packets with a bad CRC";

enum pdu_type : uint8_t {
    adv_ind         = 0,
    adv_nonconn_ind = 2,
    scan_rsp        = 4,
    adv_scan_ind    = 6,
    adv_ext         = 7, // ADV_EXT_IND and the AUX_ PDUs
};

bool is_advertising_channel(const uint8_t *p)
{
    return p[0] == advertising_access_address[0] && p[1] == advertising_access_address[1] &&
           p[2] == advertising_access_address[2] && p[3] == advertising_access_address[3];
}

void extended_pdu(const uint8_t *payload, size_t len, radio_report &rep, radio_report_handler &out)
{
    if (len < 1) {
        out.other(reason_malformed);
        return;
    }
    const size_t header_len = payload[0] & 0x3F;
    if (header_len > len - 1) {
        out.other(reason_malformed);
        return;
    }
    // Without an extended header, or without AdvA, it names no advertiser.
    if (header_len < 7 || (payload[1] & 0x01) == 0 || header_len + 1 == len) {
        out.other(reason_other_packets);
        return;
    }
    rep.device = address_from_wire(payload + 2);
    rep.ad     = payload + 1 + header_len;
    rep.ad_len = len - 1 - header_len;
    out.report(rep);
}

} // namespace

void ll_packet(const uint8_t *p, size_t n, std::optional<int> rssi_dbm, radio_report_handler &out)
{
    if (n < 6) {
        out.other(reason_malformed);
        return;
    }
    if (!is_advertising_channel(p)) {
        out.other(reason_other_packets);
        return;
    }
    const uint8_t  header = p[4];
    const size_t   len    = p[5];
    const uint8_t *pdu    = p + 6;
    if (len > n - 6) {
        out.other(reason_malformed);
        return;
    }
    radio_report rep;
    if (rssi_dbm)
        set_rssi(rep, *rssi_dbm);
    rep.device_type = (header & 0x40) != 0 ? address_type::random_address : address_type::public_address; // TxAdd
    switch (header & 0x0F) {
    case adv_ind:
    case adv_nonconn_ind:
    case scan_rsp:
    case adv_scan_ind:
        if (len < 6) {
            out.other(reason_malformed);
            return;
        }
        rep.device = address_from_wire(pdu);
        rep.ad     = pdu + 6;
        rep.ad_len = len - 6;
        out.report(rep);
        return;
    case adv_ext: extended_pdu(pdu, len, rep, out); return;
    default: out.other(reason_other_packets); return;
    }
}

void ll_with_radio_header(const uint8_t *p, size_t n, radio_report_handler &out)
{
    constexpr size_t header_len = 10;
    if (n < header_len) {
        out.other(reason_malformed);
        return;
    }
    const unsigned flags       = static_cast<unsigned>(p[8] | p[9] << 8);
    const bool     crc_checked = (flags & 0x0400) != 0, crc_valid = (flags & 0x0800) != 0;
    if (crc_checked && !crc_valid) {
        out.other(reason_bad_crc);
        return;
    }
    std::optional<int> rssi;
    if ((flags & 0x0002) != 0) // signal power valid
        rssi = static_cast<int8_t>(p[1]);
    ll_packet(p + header_len, n - header_len, rssi, out);
}

void ll_nordic_sniffer(const uint8_t *p, size_t n, radio_report_handler &out)
{
    // board, then either (header length, payload length, version) or
    // (payload length as 2 bytes, version): the version sits at 3 in both.
    // Then packet counter (2), packet id, and the event header: its length,
    // flags, channel, RSSI (negated), event counter (2), timestamp (4).
    constexpr size_t event_header_at = 7;
    if (n < event_header_at + 4) {
        out.other(reason_malformed);
        return;
    }
    const uint8_t packet_id = p[6];
    const uint8_t version   = p[3];
    // Event packets: id 2 in every version; from version 3 on, 5 is an
    // advertising-channel PDU and 6 a data-channel one.
    if (!(packet_id == 2 || (version >= 3 && packet_id == 5))) {
        out.other(reason_other_packets);
        return;
    }
    const size_t event_header_len = p[event_header_at];
    if (event_header_len < 4 || event_header_len > n - event_header_at) {
        out.other(reason_malformed);
        return;
    }
    if ((p[event_header_at + 1] & 0x01) == 0) { // CRC not ok
        out.other(reason_bad_crc);
        return;
    }
    const int    rssi = -static_cast<int>(p[event_header_at + 3]);
    const size_t at   = event_header_at + event_header_len;
    ll_packet(p + at, n - at, rssi, out);
}

} // namespace capture
