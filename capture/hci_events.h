// SPDX-License-Identifier: MIT
// Advertisements in HCI events: LE Advertising Report (every report of an
// event that carries several) and LE Extended Advertising Report, whose
// fragments are joined here; a chain that never completes is counted once
// and dropped, and so are its later fragments, silently. Other events and
// packets are skipped.
#ifndef OSTRELBLE_CAPTURE_HCI_EVENTS_H
#define OSTRELBLE_CAPTURE_HCI_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <unordered_map>
#include <vector>

#include "radio_report.h"

namespace capture {

class hci_events {
public:
    // An HCI event packet from its event code on (no H4 type byte).
    void event(const uint8_t *p, size_t n, radio_report_handler &out);
    // End of the input: chains still waiting for fragments are incomplete.
    void finish(radio_report_handler &out);

private:
    void legacy_reports(const uint8_t *p, size_t n, radio_report_handler &out);
    void extended_reports(const uint8_t *p, size_t n, radio_report_handler &out);

    // Extended data reaches 1650 bytes in fragments of up to 229 bytes.
    // Advertisers may interleave their chains, each held until it ends; what
    // they hold together is bounded, and over that the longest waiting chain
    // is given up (counted), so memory stays bounded whatever the capture.
    static constexpr size_t max_ext_data = 1650;
    static constexpr size_t max_bytes    = 256 * 1024; // data of the chains waiting
    static constexpr size_t max_chains   = 4096;       // chains waiting or given up
    struct chain {
        uint64_t             key;
        bool                 lost = false; // given up: counted, the rest of it goes quietly
        std::vector<uint8_t> data;
    };
    using chain_list = std::list<chain>;

    void drop(chain_list::iterator c);
    // A fragment onto its chain; one that makes it overlong gives it up.
    void append(chain_list::iterator c, const uint8_t *p, size_t n, radio_report_handler &out);
    // Gives up the longest waiting chain but `keep`; false when none is left.
    bool give_up_oldest(chain_list::iterator keep, radio_report_handler &out);

    chain_list                                         order_; // the longest waiting first
    std::unordered_map<uint64_t, chain_list::iterator> chains_;
    size_t                                             bytes_ = 0;
};

} // namespace capture

#endif
