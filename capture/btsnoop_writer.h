// SPDX-License-Identifier: MIT
// btsnoop files written, for simulated captures: the file header, records of
// HCI packets (datalink 1001, un-encapsulated HCI), and the one event a
// scanner's controller sends for a legacy advertisement.
#ifndef OSTRELBLE_CAPTURE_BTSNOOP_WRITER_H
#define OSTRELBLE_CAPTURE_BTSNOOP_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace capture {

constexpr uint32_t btsnoop_hci            = 1001; // un-encapsulated HCI
constexpr uint32_t btsnoop_received_event = 3;    // flags: controller to host, an event

// The 16 bytes before the first record.
std::string btsnoop_file_header(uint32_t datalink = btsnoop_hci);

// One record; time in microseconds since 1970 UTC.
std::string btsnoop_packet(int64_t time_us, uint32_t flags, const std::vector<uint8_t> &packet);

// HCI LE Advertising Report with one report, from the event code on.
// device: the address most significant byte first, as written AA:BB:..;
// sent reversed.
// event_type 3: ADV_NONCONN_IND; address_type 0 public, 1 random.
std::vector<uint8_t> le_advertising_report(uint8_t event_type, uint8_t address_type, const uint8_t device[6],
                                           const std::vector<uint8_t> &ad, int8_t rssi);

} // namespace capture

#endif
