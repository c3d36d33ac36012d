// SPDX-License-Identifier: MIT
// From one captured packet to the advertisements it holds: picks the parser
// for the capture's link type, takes each advertisement's ostrel
// manufacturer data with the library's walker and hands it on; everything
// else is handed on as skipped, with its reason.
#ifndef OSTRELBLE_CAPTURE_PACKET_EXTRACTOR_H
#define OSTRELBLE_CAPTURE_PACKET_EXTRACTOR_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "hci_events.h"
#include "radio_report.h"

namespace capture {

enum class link_type {
    hci_h4,             // H4 type byte, then the HCI packet (pcap 187, btsnoop 1002)
    hci_h4_with_phdr,   // 4-byte direction, then H4 (pcap 201)
    linux_monitor,      // adapter and opcode header, then the packet (pcap 254)
    monitor_opcode,     // the packet; opcode in `meta` (btsnoop 2001)
    hci_unencapsulated, // the packet; direction and kind in `meta` (btsnoop 1001)
    le_ll,              // link layer from the access address (pcap 251)
    le_ll_with_phdr,    // radio header, then link layer (pcap 256)
    nordic_ble,         // the Nordic sniffer's header, then link layer (pcap 272)
};

// The link type of a pcap/pcapng link-layer type number, if supported.
std::optional<link_type> link_from_pcap(int dlt);

// The packet an advertisement came in: its number in the file (from 1) and
// its time stamp, when the capture has one.
struct packet_info {
    uint64_t               number = 0;
    std::optional<int64_t> time_us;
};

// Where the extractor hands what it finds: the ostrel manufacturer data of
// each advertisement, or why a packet held none.
class manufacturer_data_handler {
public:
    virtual ~manufacturer_data_handler() = default;
    // `mfr` is the ostrel manufacturer data, from the company identifier on.
    virtual void advertisement(const uint8_t *mfr, size_t len, const radio_report &radio,
                               const packet_info &packet) = 0;
    // Not ours; `reason` is a static string, `device` the sender when known.
    virtual void skipped(const char *reason, const address *device, const packet_info &packet) = 0;
};

class packet_extractor : private radio_report_handler {
public:
    explicit packet_extractor(manufacturer_data_handler &h) : h_(h) {}

    // Packets of one file follow.
    void begin_file();
    void packet(link_type link, uint32_t meta, const uint8_t *p, size_t n, std::optional<int64_t> time_us,
                uint64_t number);
    // The file has ended (or broke off): unfinished chains are dropped.
    void end_file();

private:
    void report(const radio_report &r) override;
    void other(const char *reason) override;
    void hci_packet(uint8_t h4_type, const uint8_t *p, size_t n);

    manufacturer_data_handler &h_;
    hci_events                 events_;
    packet_info                packet_;
};

} // namespace capture

#endif
