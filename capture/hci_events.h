// SPDX-License-Identifier: MIT
// Advertisements in HCI events: LE Advertising Report (every report of an
// event that carries several) and LE Extended Advertising Report, whose
// fragments are joined here; a chain that never completes is counted and
// dropped. Other events and packets are skipped.
#ifndef OSTRELBLE_CAPTURE_HCI_EVENTS_H
#define OSTRELBLE_CAPTURE_HCI_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "radio_report.h"

namespace capture {

class hci_events {
public:
    // An HCI event packet from its event code on (no H4 type byte).
    void event(const uint8_t *p, size_t n, report_handler &out);
    // End of the input: chains still waiting for fragments are incomplete.
    void finish(report_handler &out);

private:
    void legacy_reports(const uint8_t *p, size_t n, report_handler &out);
    void extended_reports(const uint8_t *p, size_t n, report_handler &out);

    // Extended data reaches 1650 bytes in fragments of up to 229 bytes. A few
    // advertisers may interleave their chains; one more than that evicts the
    // oldest, so memory stays fixed whatever the capture holds.
    static constexpr size_t max_ext_data = 1650;
    static constexpr size_t max_chains   = 8;
    struct chain {
        bool         used = false;
        uint64_t     age  = 0;
        address      device{};
        address_type device_type = address_type::unknown;
        uint8_t      raw_type    = 0;
        uint8_t      sid         = 0;
        size_t       len         = 0;
        uint8_t      data[max_ext_data];
    };
    chain   chains_[max_chains];
    uint64_t clock_ = 0;
};

} // namespace capture

#endif
