// SPDX-License-Identifier: MIT
// Advertisements in link-layer captures (a sniffer's view of the air):
// ADV_IND, ADV_NONCONN_IND, ADV_SCAN_IND, SCAN_RSP, and extended PDUs that
// carry an advertiser address and data (AUX_ADV_IND, AUX_SCAN_RSP). The
// radio headers some sniffers put in front add the RSSI.
#ifndef OSTRELBLE_CAPTURE_LL_PDUS_H
#define OSTRELBLE_CAPTURE_LL_PDUS_H

#include <stddef.h>
#include <stdint.h>

#include <optional>

#include "radio_report.h"

namespace capture {

// A link-layer packet from its access address on, CRC after the PDU.
void ll_packet(const uint8_t *p, size_t n, std::optional<int> rssi_dbm, radio_report_handler &out);

// Link type 256: a 10-byte radio header (channel, signal and noise power,
// flags saying which are valid and whether the CRC held), then the packet.
void ll_with_radio_header(const uint8_t *p, size_t n, radio_report_handler &out);

// Link type 272: the Nordic sniffer's board byte and packet header (two
// layouts, told apart by the protocol version), then the packet.
void ll_nordic_sniffer(const uint8_t *p, size_t n, radio_report_handler &out);

} // namespace capture

#endif
