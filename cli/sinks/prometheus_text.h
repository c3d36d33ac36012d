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
    struct device_entry {
        std::string                   labels; // {address="..",...}
        std::map<std::string, std::string> values; // metric name -> value as text
        clock::time_point             seen;
        std::list<std::string>::iterator order; // its place in the devices' order of last seen
    };
    size_t                              max_devices_;
    uint64_t                            evicted_ = 0;
    std::map<std::string, device_entry> devices_;
    std::list<std::string>              order_; // addresses, most recently seen first
    std::map<std::string, std::string>  help_; // metric name -> help text
    fields::field_list                  fields_;
};

// A label value with \, " and line ends escaped.
std::string prometheus_label_value(const std::string &s);


} // namespace cli

#endif
