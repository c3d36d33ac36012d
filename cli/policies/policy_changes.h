// SPDX-License-Identifier: MIT
// Which of a device's repeated advertisements go on: --changes,
// --heartbeat, --min-interval and --max-devices, the options and the logic. Devices send the same data many times a
// second; this keeps what is new, a heartbeat, and a rate cap, per device.
// The device table has a fixed capacity, so a flood of random addresses
// evicts old entries (counted) instead of growing memory. A reading held
// back that would pass later (a heartbeat, the end of a rate interval) is
// kept, the device's latest only, and released when that time comes if no
// newer reading came first: silence behaves as a busy stream would.
#ifndef OSTRELBLE_CLI_POLICY_CHANGES_H
#define OSTRELBLE_CLI_POLICY_CHANGES_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/advertisement.h"
#include "core/reading.h"

namespace cli {

struct publish_settings {
    bool    changes         = false; // only data that differs from the last emitted
    int64_t heartbeat_us    = 0;     // with changes: re-emit unchanged data this often; 0 never
    int64_t min_interval_us = 0;     // at most one reading per device this often; 0 no cap
    size_t  capacity        = 1024;  // devices remembered
};

class publish_policy {
public:
    explicit publish_policy(const publish_settings &s) : settings_(s) {}

    // `data` is the whole manufacturer data (nonce included); `time_us` the
    // reading's time. A clock that goes backwards restarts the device's
    // interval rather than holding it back until the old time comes again.
    bool admit(const std::optional<address> &device, const bytes &data, int64_t time_us);
    // The same for a reading, which is kept when it may pass later.
    bool admit(const reading &r, int64_t time_us);

    // Readings held back whose time has come by `now_us` (the readings'
    // clock) go to `emit`, oldest device first. Returns when the next one is
    // due, or -1 when none waits.
    int64_t release(int64_t now_us, const std::function<void(const reading &)> &emit);

    uint64_t seen() const { return seen_; }
    uint64_t held_unchanged() const { return held_unchanged_; }
    uint64_t held_rate() const { return held_rate_; }
    uint64_t evicted() const { return evicted_; }
    size_t   devices() const { return table_.size(); }

    // "policy: 90 of 100 readings held back (80 unchanged, 10 over the rate)", or empty.
    std::string summary() const;

private:
    // A held-back reading that passes at `due_us` unless a newer one comes.
    struct held {
        advertisement      ad;
        ostrelble_record_t record;
        bytes              payload;
        bool               has_payload = false;
        const std::string *name        = nullptr;
        int64_t            due_us      = 0;
        bool               over_rate   = false; // counted as over the rate, else as unchanged
    };
    struct entry {
        uint64_t            id;
        bytes               last_data;
        int64_t             last_emit_us;
        std::optional<held> pending;
    };

    bool judge(const std::optional<address> &device, const bytes &data, int64_t time_us, const reading *r);
    // When a held reading would pass by itself, or -1 for never.
    int64_t due(const entry &e, const bytes &data) const;

    const publish_settings                                   settings_;
    std::list<entry>                                         lru_; // most recently seen first
    std::unordered_map<uint64_t, std::list<entry>::iterator> table_;
    uint64_t                                                 seen_           = 0;
    uint64_t                                                 held_unchanged_ = 0;
    uint64_t                                                 held_rate_      = 0;
    uint64_t                                                 evicted_        = 0;
    size_t                                                   pending_        = 0; // entries with a held reading
};

} // namespace cli

#endif
