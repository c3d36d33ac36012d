// SPDX-License-Identifier: MIT
#include "hci_events.h"

#include <string.h>

namespace capture {

namespace {

constexpr uint8_t event_le_meta           = 0x3E;
constexpr uint8_t subevent_adv_report     = 0x02;
constexpr uint8_t subevent_ext_adv_report = 0x0D;
constexpr size_t  legacy_fixed            = 10; // type, address type, address, length, RSSI
constexpr size_t  extended_fixed          = 24; // everything before the data
constexpr uint8_t address_anonymous       = 0xFF;

// 0 and 2 are public (2: resolved from a private address), 1 and 3 random.
address_type type_of(uint8_t wire)
{
    return (wire & 1) != 0 ? address_type::random_address : address_type::public_address;
}

} // namespace

void hci_events::event(const uint8_t *p, size_t n, radio_report_handler &out)
{
    if (n < 2 || p[0] != event_le_meta) {
        out.other(reason_other_packets);
        return;
    }
    const size_t params = p[1];
    // Zero parameters are refused because p[2], the subevent, is read next. Bytes after the
    // declared parameters are ignored.
    if (params > n - 2 || params == 0) {
        out.other(reason_malformed);
        return;
    }
    switch (p[2]) {
    case subevent_adv_report: legacy_reports(p + 3, params - 1, out); break;
    case subevent_ext_adv_report: extended_reports(p + 3, params - 1, out); break;
    default: out.other(reason_other_packets); break;
    }
}

void hci_events::legacy_reports(const uint8_t *p, size_t n, radio_report_handler &out)
{
    if (n < 1) {
        out.other(reason_malformed);
        return;
    }
    const size_t count = p[0];
    size_t       at    = 1;
    for (size_t i = 0; i < count; ++i) {
        // The first test protects both the read of the length byte and the subtraction in the
        // second, which would otherwise wrap. With n = 42 and at = 1, 41 bytes are left, room for
        // 31 data bytes.
        if (n - at < legacy_fixed || p[at + 8] > n - at - legacy_fixed) {
            out.other(reason_malformed); // the rest of the event cannot be trusted
            return;
        }
        const uint8_t *r   = p + at;
        const size_t   len = r[8];
        radio_report   rep;
        rep.device_type = type_of(r[1]);
        rep.device      = address_from_wire(r + 2);
        // Points into the caller's packet, without a copy, so the handler must use it before the
        // packet goes away.
        rep.ad          = r + 9;
        rep.ad_len      = len;
        set_rssi(rep, static_cast<int8_t>(r[9 + len]));
        out.report(rep);
        at += legacy_fixed + len;
    }
}

// Data split over several reports is joined here, across events too. order_ holds the open chains,
// least recently used first, and chains_ finds them by key.
void hci_events::extended_reports(const uint8_t *p, size_t n, radio_report_handler &out)
{
    if (n < 1) {
        out.other(reason_malformed);
        return;
    }
    const size_t count = p[0];
    size_t       at    = 1;
    for (size_t i = 0; i < count; ++i) {
        if (n - at < extended_fixed || p[at + 23] > n - at - extended_fixed) {
            out.other(reason_malformed);
            return;
        }
        const uint8_t *r      = p + at;
        const size_t   len    = r[23];
        const uint8_t  status = static_cast<uint8_t>((r[0] >> 5) & 3); // 0 complete, 1 more, 2 truncated, 3 reserved
        radio_report   rep;
        if (r[2] != address_anonymous) {
            rep.device_type = type_of(r[2]);
            rep.device      = address_from_wire(r + 3);
        }
        set_rssi(rep, static_cast<int8_t>(r[13]));
        // Moves on before the branches below, so each continue already stands at the next report.
        at += extended_fixed + len;

        // The chain this fragment belongs to: same advertiser, same set.
        uint64_t key = uint64_t(r[2]) << 56 | uint64_t(r[11]) << 48;
        // The six address bytes fill the low 48 bits, below the set and the address type, so no
        // two fields overlap.
        for (int k = 0; k < 6; ++k)
            key |= uint64_t(r[3 + k]) << (8 * k);
        const auto at_chain = chains_.find(key);
        if (at_chain == chains_.end()) {
            if (status == 0) {
                rep.ad     = r + 24;
                rep.ad_len = len;
                out.report(rep); // the common case: one fragment
            } else if (status >= 2) {
                out.other(reason_incomplete_ext); // a lone truncated fragment
            } else {
                // With the table full, the least recently used chain makes room. A lost one was
                // already counted when its data was given up.
                if (chains_.size() >= max_chains) {
                    const auto oldest = order_.begin();
                    if (!oldest->lost)
                        out.other(reason_incomplete_ext);
                    drop(oldest);
                }
                // The chain is listed before its first bytes are appended, because append() works
                // on the list entry and must be able to spare it when it frees others.
                order_.push_back(chain{key, false, {}});
                chains_.emplace(key, std::prev(order_.end()));
                append(std::prev(order_.end()), r + 24, len, out);
            }
            continue;
        }
        const chain_list::iterator c = at_chain->second;
        // splice only relinks the node, so the iterators stored in chains_ stay valid.
        order_.splice(order_.end(), order_, c); // now the most recent
        // A lost chain stays listed as a marker; without it, its next fragment would pass for the
        // start of a new advertisement.
        if (c->lost) {
            if (status != 1)
                drop(c); // the end of a chain already counted
            continue;
        }
        if (status >= 2) {
            out.other(reason_incomplete_ext);
            drop(c);
            continue;
        }
        append(c, r + 24, len, out);
        if (status == 0) {
            // append() may just have given the chain up as too long, and has then counted it
            // already.
            if (!c->lost) {
                // The data is the whole chain's, while address and RSSI come from its last
                // fragment. The chain is dropped only after the report, which points into its
                // buffer.
                rep.ad     = c->data.data();
                rep.ad_len = c->data.size();
                out.report(rep);
            }
            drop(c);
        }
    }
}

void hci_events::append(chain_list::iterator c, const uint8_t *p, size_t n, radio_report_handler &out)
{
    // Stored data never exceeds max_ext_data, so the subtraction cannot wrap.
    if (n > max_ext_data - c->data.size()) {
        out.other(reason_incomplete_ext); // longer than an advertisement can be
        bytes_ -= c->data.size();
        // Assigning an empty vector gives the memory back, where clear() would keep the capacity.
        c->data = std::vector<uint8_t>();
        c->lost = true;
        return;
    }
    // Frees other chains, oldest first, until n fits or none of them holds data any more.
    while (bytes_ + n > max_bytes && give_up_oldest(c, out)) {
    }
    c->data.insert(c->data.end(), p, p + n);
    bytes_ += n;
}

// Skips the chain being extended, and those without data, since they would free nothing. Each true
// result lowers bytes_, so the loop in append() comes to an end.
bool hci_events::give_up_oldest(chain_list::iterator keep, radio_report_handler &out)
{
    for (auto it = order_.begin(); it != order_.end(); ++it)
        if (it != keep && !it->lost && !it->data.empty()) {
            out.other(reason_incomplete_ext);
            bytes_ -= it->data.size();
            it->data = std::vector<uint8_t>();
            it->lost = true;
            return true;
        }
    return false;
}

void hci_events::drop(chain_list::iterator c)
{
    bytes_ -= c->data.size();
    // The map entry goes first, because its key is read from the list node erased next.
    chains_.erase(c->key);
    order_.erase(c);
}

void hci_events::finish(radio_report_handler &out)
{
    // Chains still open can no longer be completed, so each counts once as incomplete; lost ones
    // were counted before. Clearing everything keeps later fragments from joining old data.
    for (const chain &c : order_)
        if (!c.lost)
            out.other(reason_incomplete_ext);
    order_.clear();
    chains_.clear();
    bytes_ = 0;
}

} // namespace capture
