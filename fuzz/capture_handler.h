// SPDX-License-Identifier: MIT
// A pipeline stand-in for the capture fuzzers: checks what the capture
// readers hand on, counts it, and keeps nothing.
#ifndef OSTRELBLE_FUZZ_CAPTURE_HANDLER_H
#define OSTRELBLE_FUZZ_CAPTURE_HANDLER_H

#include "fuzz_check.h"
#include "packet_extractor.h"

class checking_handler : public capture::manufacturer_data_handler {
public:
    void advertisement(const uint8_t *mfr, size_t len, const capture::radio_report &radio,
                       const capture::packet_info &packet) override
    {
        ++ads;
        // The walker's result: our company identifier, then at most the
        // longest extended advertising data.
        FUZZ_CHECK(len >= 2 && mfr[0] == 0xE1 && mfr[1] == 0x02);
        FUZZ_CHECK(len <= 1650);
        FUZZ_CHECK(packet.number != 0);
        FUZZ_CHECK(!radio.rssi_dbm || (*radio.rssi_dbm >= -255 && *radio.rssi_dbm <= 127));
        FUZZ_CHECK(radio.device_type != capture::address_type::unknown || !radio.device);
    }
    void skipped(const char *reason, const capture::address *, const capture::packet_info &) override
    {
        ++skips;
        FUZZ_CHECK(reason != nullptr && reason[0] != '\0');
    }

    unsigned long ads   = 0;
    unsigned long skips = 0;
};

#endif
