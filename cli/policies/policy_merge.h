// SPDX-License-Identifier: MIT
// --merge SECONDS: many receivers, one state per device. The same
// advertisement (same device, same bytes: the nonce and the ciphertext) heard
// again within SECONDS, through another receiver or the same, is a copy: it
// is counted and goes no further, not even to the decoder. Each receiver's
// RSSI of a device is kept over a window (its last samples within ten times
// SECONDS, at least 10 s), and the device's best receiver is the one with
// the highest mean; another takes its place only when its mean is higher by
// the hysteresis (--merge-hysteresis dB) or the best one has not heard the
// device within the window, so two receivers at similar strength do not
// flap. A reading carries its device's best receiver and that receiver's
// mean RSSI, and every receiver's. Devices (--max-devices), receivers per
// device (16) and advertisements per device within the window (128, far
// above a device's few a second) are bounded; the oldest goes first.
#ifndef OSTRELBLE_CLI_POLICY_MERGE_H
#define OSTRELBLE_CLI_POLICY_MERGE_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/advertisement.h"
#include "core/reading.h"

namespace cli {

struct merge_settings {
    int64_t window_us     = 2000000; // copies within this are one advertisement
    double  hysteresis_db = 6;
    size_t  capacity      = 1024; // devices remembered
};

class merge_table {
public:
    explicit merge_table(const merge_settings &s);

    // True when `ad` is a copy of one heard within the window (counted);
    // either way its receiver's RSSI is taken. `now_us` is monotonic.
    bool copy(const advertisement &ad, int64_t now_us);

    // The device's best receiver and its mean RSSI, for the reading of `ad`
    // (false when the advertisement names no device or was never seen).
    bool best(const advertisement &ad, std::string &receiver, int &rssi_dbm) const;

    // Every receiver's mean RSSI of the device, by name; nullptr for none.
    const std::vector<receiver_signal> *receivers(const advertisement &ad) const;

    uint64_t copies() const { return copies_; }
    uint64_t evicted() const { return evicted_; }

private:
    struct receiver_state {
        std::string                         name;
        std::deque<std::pair<int64_t, int>> samples; // (time, dBm), the window's
        int64_t                             last_us = 0;
        double                              mean() const;
    };
    struct device_state {
        std::deque<std::pair<int64_t, bytes>> heard; // first time each advertisement came, in order
        std::vector<receiver_state>           receivers;
        size_t                                best     = 0; // index in receivers
        bool                                  has_best = false;
        int64_t                               last_us  = 0;
        std::vector<receiver_signal>          signals; // receivers' means, for readings
    };

    void          take_rssi(device_state &d, const advertisement &ad, int64_t now_us);
    void          choose_best(device_state &d, int64_t now_us);
    device_state &device(const address &a, int64_t now_us);

    merge_settings                  s_;
    int64_t                         rssi_window_us_;
    std::map<address, device_state> devices_;
    uint64_t                        copies_  = 0;
    uint64_t                        evicted_ = 0;
};

} // namespace cli

#endif
