// SPDX-License-Identifier: MIT
// The latest reading of every device as Prometheus text exposition: what
// --prometheus FILE writes and what --http serves on /metrics, so the two
// cannot disagree. Names in base units with the device's labels:
// ostrelble_battery_voltage_volts{address="..",name="..",type=".."}.
#ifndef OSTRELBLE_CLI_PROMETHEUS_TEXT_H
#define OSTRELBLE_CLI_PROMETHEUS_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <list>
#include <map>
#include <optional>
#include <string>

#include "core/reading.h"
#include "record_fields.h"

namespace cli {

class prometheus_table {
public:
    using clock = std::chrono::steady_clock;

    // At most `max_devices` (--max-devices); the longest unseen goes first.
    explicit prometheus_table(size_t max_devices) : max_devices_(max_devices) {}

    // Replaces the device's series with this reading's.
    void add(const reading &r, clock::time_point now);
    // Drops devices not heard from for more than `stale` seconds (0: none).
    void drop_stale(double stale, clock::time_point now);
    bool empty() const { return devices_.empty(); }
    // Devices forgotten to stay within max_devices.
    uint64_t evicted() const { return evicted_; }
    size_t   max_devices() const { return max_devices_; }
    // # HELP, # TYPE and the series of every metric that has one.
    std::string render() const;

private:
    // A device's latest reading, kept as it came: a reading is cheap to keep
    // and the file is written at most once a second, so the text is made
    // only when it is rendered.
    struct device_entry {
        ostrelble_record_t            record{};
        std::string                   name;
        std::optional<int>            rssi_dbm;
        int64_t                       time_us = 0;
        clock::time_point             seen;
        std::list<uint64_t>::iterator order; // its place in the devices' order of last seen
    };
    // Addresses as 48-bit numbers, in the order of their text (AA:BB:..);
    // a reading without one is "unknown", after every address.
    static constexpr uint64_t unknown = UINT64_MAX;
    static uint64_t           key_of(const reading &r);

    size_t                           max_devices_;
    uint64_t                         evicted_ = 0;
    std::map<uint64_t, device_entry> devices_;
    std::list<uint64_t>              order_; // most recently seen first
};

// A label value with \, " and line ends escaped.
std::string prometheus_label_value(const std::string &s);

} // namespace cli

#endif
