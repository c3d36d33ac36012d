// SPDX-License-Identifier: MIT
// A pipeline stand-in for the capture fuzzers: checks what the tool's
// capture code hands on, counts it, and keeps nothing.
#ifndef OSTRELBLE_FUZZ_CAPTURE_HANDLER_H
#define OSTRELBLE_FUZZ_CAPTURE_HANDLER_H

#include <string.h>

#include "fuzz_check.h"
#include "source.h"

class checking_handler : public cli::handler {
public:
    void advertisement(const cli::advertisement &ad) override
    {
        ++ads;
        // The walker's result: our company identifier, then at most the
        // longest extended advertising data.
        FUZZ_CHECK(ad.data.size() >= 2 && ad.data[0] == 0xE1 && ad.data[1] == 0x02);
        FUZZ_CHECK(ad.data.size() <= 1650);
        FUZZ_CHECK(!ad.expected);
        FUZZ_CHECK(strcmp(ad.where.unit, "packet") == 0 && ad.where.number != 0);
        FUZZ_CHECK(!ad.rssi_dbm || (*ad.rssi_dbm >= -255 && *ad.rssi_dbm <= 127));
        FUZZ_CHECK(ad.device_type != cli::address_type::unknown || !ad.device);
    }
    void skipped(const cli::origin &, std::string_view reason, const cli::address *) override
    {
        ++skips;
        FUZZ_CHECK(!reason.empty());
    }
    void bad_input(const cli::origin &, const std::string &) override { FUZZ_CHECK(false); }
    void broken(const cli::origin &, const std::string &) override { FUZZ_CHECK(false); }
    void idle() override {}

    unsigned long ads   = 0;
    unsigned long skips = 0;
};

#endif
