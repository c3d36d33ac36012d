// SPDX-License-Identifier: MIT
#include "packet_extractor.h"

#include "ll_pdus.h"
#include "ostrelble.h"

namespace capture {

namespace {

// Sorts captured packets by link type. HCI framings are stripped to a type byte and a body, of
// which only events reach the event parser; link-layer framings go to the ll_ functions. Both
// kinds of parser call back into report() and other(), which attach packet_ and pass the result to
// the handler. packet_ must therefore be set before a parser runs.
constexpr uint8_t  h4_event         = 0x04;
constexpr uint16_t monitor_event    = 3; // Linux monitor opcode of a received event
constexpr char     reason_foreign[] = "other advertisers";

} // namespace

std::optional<link_type> link_from_pcap(int dlt)
{
    switch (dlt) {
    case 187: return link_type::hci_h4;
    case 201: return link_type::hci_h4_with_phdr;
    case 251: return link_type::le_ll;
    case 254: return link_type::linux_monitor;
    case 256: return link_type::le_ll_with_phdr;
    case 272: return link_type::nordic_ble;
    default: return std::nullopt;
    }
}

void packet_extractor::begin_file()
{
    // A fresh parser, so that fragments left over from one file cannot join a chain of the next.
    events_ = hci_events();
    packet_ = packet_info();
}

void packet_extractor::end_file()
{
    // What is reported here carries the number and time of the file's last packet, as packet_
    // still holds them.
    events_.finish(*this);
}

void packet_extractor::hci_packet(uint8_t h4_type, const uint8_t *p, size_t n)
{
    if (h4_type == h4_event)
        events_.event(p, n, *this);
    else
        other(reason_other_packets);
}

void packet_extractor::packet(link_type link, uint32_t meta, const uint8_t *p, size_t n, std::optional<int64_t> time_us,
                              uint64_t number)
{
    packet_.number  = number;
    packet_.time_us = time_us;
    switch (link) {
    case link_type::hci_h4:
        if (n < 1)
            return other(reason_malformed);
        return hci_packet(p[0], p + 1, n - 1);
    case link_type::hci_h4_with_phdr:
        if (n < 5)
            return other(reason_malformed);
        return hci_packet(p[4], p + 5, n - 5);
    case link_type::linux_monitor:
        if (n < 4)
            return other(reason_malformed);
        // The opcode is big-endian in bytes 2 and 3: 00 03 gives 3, an event. Other opcodes become
        // type 0, which hci_packet() reports as other packets.
        return hci_packet((p[2] << 8 | p[3]) == monitor_event ? h4_event : 0, p + 4, n - 4);
    case link_type::monitor_opcode: return hci_packet((meta & 0xFFFF) == monitor_event ? h4_event : 0, p, n);
    case link_type::hci_unencapsulated: // bit 0: received, bit 1: command or event
        // Both bits are needed: meta 1 is received data and is skipped.
        return hci_packet((meta & 3) == 3 ? h4_event : 0, p, n);
    case link_type::le_ll: return ll_packet(p, n, std::nullopt, *this);
    case link_type::le_ll_with_phdr: return ll_with_radio_header(p, n, *this);
    case link_type::nordic_ble: return ll_nordic_sniffer(p, n, *this);
    }
}

void packet_extractor::report(const radio_report &r)
{
    const uint8_t *mfr = nullptr;
    size_t         len = 0;
    if (!ostrelble_find_mfr_data(r.ad, r.ad_len, &mfr, &len)) {
        h_.skipped(reason_foreign, r.device ? &*r.device : nullptr, packet_);
        return;
    }
    h_.advertisement(mfr, len, r, packet_);
}

void packet_extractor::other(const char *reason)
{
    h_.skipped(reason, nullptr, packet_);
}

} // namespace capture
